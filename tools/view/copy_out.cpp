// y: the selection (or the byte at the cursor) written to a file, or printed,
// raw or in one of the tool's copy-as formats (which print on standard
// output; a file gets them through standard output pointed at it).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "byte_source.h"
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

bool emit_raw(int64_t first, int64_t length) {
  std::vector<uint8_t> buf(1 << 20);
  for (int64_t done = 0; done < length;) {
    int64_t got = source_read(first + done, buf.data(), std::min<int64_t>(length - done, 1 << 20));
    if (got <= 0) {
      errno = EIO;
      return false;
    }
    if (fwrite(buf.data(), 1, static_cast<size_t>(got), stdout) != static_cast<size_t>(got)) return false;
    done += got;
  }
  return fflush(stdout) == 0;
}

// Whether `path` names the file the engine has open (by any link): opening it
// for writing would cut it short under the view.
bool is_open_file(const View &v, const std::string &path) {
  struct stat target, open;
  return stat(path.c_str(), &target) == 0 && stat(v.engine_path.c_str(), &open) == 0 &&
         target.st_dev == open.st_dev && target.st_ino == open.st_ino;
}

// Runs `emit` with standard output sent to `path`.
bool emit_to_file(const std::string &path, const std::function<bool()> &emit, std::string *error) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    *error = "cannot write " + path + ": " + strerror(errno);
    return false;
  }
  fflush(stdout);
  int saved = dup(STDOUT_FILENO);
  bool ok = saved >= 0 && dup2(fd, STDOUT_FILENO) >= 0;
  int e = ok ? 0 : errno;
  if (ok) {
    ok = emit();
    if (fflush(stdout) != 0) ok = false;
    clearerr(stdout);
    e = errno;
    dup2(saved, STDOUT_FILENO);
  }
  if (saved >= 0) close(saved);
  if (close(fd) != 0 && ok) {
    ok = false;
    e = errno;
  }
  if (!ok) *error = "copy to " + path + " failed: " + strerror(e != 0 ? e : EIO);
  return ok;
}

}  // namespace

void copy_out(View &v, const std::string &typed) {
  int64_t first, last;
  if (!selection(v, &first, &last)) {
    if (v.cursor >= v.size) return set_message(v, "nothing to copy at the end", true);
    first = last = v.cursor;
  }
  const int64_t length = last - first + 1;
  auto known = [&](const std::string &f) { return f == "raw" || (v.format_known && v.format_known(f)); };
  std::string text = trimmed(typed), format = "raw", path;
  if (text.empty()) return set_message(v, "nothing copied: give a format or a file", true);
  size_t gt = text.find('>');
  if (gt != std::string::npos) {
    format = trimmed(text.substr(0, gt));
    path = trimmed(text.substr(gt + 1));
    if (format.empty()) format = "raw";
    if (path.empty()) return set_message(v, "no file named after >", true);
  } else if (known(text)) {
    format = text;
  } else {
    path = text;
  }
  if (!known(format)) return set_message(v, "unknown format: " + format, true);
  auto emit = [&]() {
    return format == "raw" ? emit_raw(first, length) : v.format_emit(format, first, length);
  };

  if (path.empty()) {
    if (length > PRINT_LIMIT)
      return set_message(v, "too much to print (" + std::to_string(length) +
                                " bytes): FORMAT > PATH writes it to a file", true);
    if (!v.print || !v.print(emit)) return set_message(v, "copy failed: nothing printed", true);
    return set_message(v, "printed " + std::to_string(length) + " bytes as " + format);
  }
  if (is_open_file(v, path))
    return set_message(v, path + " is the file being viewed: nothing copied (name another file)", true);
  std::string error;
  if (!emit_to_file(path, emit, &error)) return set_message(v, error, true);
  set_message(v, "wrote " + std::to_string(length) + " bytes as " + format + " to " + path);
}

}  // namespace tbview
