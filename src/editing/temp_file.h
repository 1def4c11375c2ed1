// A new file with an unpredictable name, removed unless it is kept.
#pragma once

#include <string>

#include "core/fd.h"

class TempFile {
 public:
  TempFile() = default;
  TempFile(const TempFile &) = delete;
  TempFile &operator=(const TempFile &) = delete;
  ~TempFile() { remove(); }

  // Creates the file exclusively in `dir` with permission bits `mode` (reduced
  // by the umask). False with errno set when no file can be created there.
  bool create(const std::string &dir, unsigned mode);

  int fd() const { return fd_.get(); }
  const std::string &path() const { return path_; }
  // Closes the descriptor; false with errno set when closing reports an error.
  bool close();
  // The file now lives on under another name: do not remove it.
  void keep() { path_.clear(); }
  void remove();

 private:
  UniqueFd fd_;
  std::string path_;
};
