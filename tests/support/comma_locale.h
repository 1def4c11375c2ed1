// Switches the calling thread to a locale whose decimal separator is a comma,
// built on the fly with localedef so that no installed locale is needed.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/temp_files.h"

namespace tbtest {

class CommaLocale {
 public:
  CommaLocale() {
    std::string cmd = "localedef -i de_DE -f UTF-8 '" + dir_.file("de_DE.UTF-8") + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) {
      ADD_FAILURE() << "localedef could not build de_DE.UTF-8 (Debian package locales)";
      return;
    }
    setenv("LOCPATH", dir_.path().c_str(), 1);
    locale_ = newlocale(LC_NUMERIC_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
    unsetenv("LOCPATH");
    if (locale_ == static_cast<locale_t>(0)) {
      ADD_FAILURE() << "newlocale(de_DE.UTF-8) failed";
      return;
    }
    previous_ = uselocale(locale_);
  }
  ~CommaLocale() {
    if (locale_ != static_cast<locale_t>(0)) {
      uselocale(previous_);
      freelocale(locale_);
    }
  }
  CommaLocale(const CommaLocale &) = delete;
  CommaLocale &operator=(const CommaLocale &) = delete;

  // True when printf on this thread really writes a comma now.
  static bool active() {
    char text[16];
    std::snprintf(text, sizeof text, "%.1f", 1.5);
    return std::string(text) == "1,5";
  }

 private:
  TempDir dir_;
  locale_t locale_ = static_cast<locale_t>(0);
  locale_t previous_ = static_cast<locale_t>(0);
};

}  // namespace tbtest
