// y: the selection (or the byte at the cursor) written to a file, or printed,
// raw or in one of the tool's copy-as formats.
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "byte_source.h"
#include "copy_format.h"
#include "view.h"

namespace tbview {

namespace {

std::string trimmed(const std::string &s) {
  size_t b = s.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

// More than this is not printed on the terminal: it goes to a file.
constexpr int64_t PRINT_LIMIT = 1 << 20;

}  // namespace

void copy_out(View &v, const std::string &typed) {
  int64_t first, last;
  if (!selection(v, &first, &last)) {
    if (v.cursor >= v.size) return set_message(v, "nothing to copy at the end", true);
    first = last = v.cursor;
  }
  const int64_t length = last - first + 1;
  std::string text = trimmed(typed), format = "raw", path;
  size_t gt = text.find('>');
  if (gt != std::string::npos) {
    format = trimmed(text.substr(0, gt));
    path = trimmed(text.substr(gt + 1));
    if (format.empty()) format = "raw";
    if (path.empty()) return set_message(v, "no file named after >", true);
  } else if (is_copy_format(text)) {
    format = text;
  } else {
    path = text;
  }
  if (text.empty()) return set_message(v, "nothing copied: give a format or a file", true);
  if (!is_copy_format(format)) return set_message(v, "unknown format: " + format, true);

  if (path.empty()) {
    if (length > PRINT_LIMIT)
      return set_message(v, "too much to print (" + std::to_string(length) + " bytes): FORMAT > PATH writes it to a file",
                         true);
    std::string out;
    if (!format_copy(format, v.path, first, length, &out))
      return set_message(v, std::string("copy failed: ") + strerror(errno), true);
    if (!v.print || !v.print(out)) return set_message(v, "copy failed: nowhere to print", true);
    return set_message(v, "printed " + std::to_string(length) + " bytes as " + format);
  }
  FILE *f = fopen(path.c_str(), "wb");
  if (f == nullptr) return set_message(v, "cannot write " + path + ": " + strerror(errno), true);
  bool ok = format_copy_to(format, v.path, first, length, f);
  int e = errno;
  if (fclose(f) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) return set_message(v, "copy to " + path + " failed: " + strerror(e), true);
  set_message(v, "wrote " + std::to_string(length) + " bytes as " + format + " to " + path);
}

}  // namespace tbview
