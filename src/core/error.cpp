/*
 * Keeps the last error of each thread as a message, a code and an errno value. tq_err and
 * tq_err_sys look up the code in kCatalog by the format string, and set() then stores all three
 * together for the tb_last_ getters. The values stay until the next error or tq_err_clear on the
 * same thread, so having one stored does not mean that the latest call failed.
 */
#include "core/error.h"

#include <cassert>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "tbhex.h"

namespace {

// tb_last_error hands out this buffer itself, so the next error on the thread overwrites the text
// a caller still points to.
thread_local char s_err[kErrorCapacity];
thread_local int t_code = TB_OK;
// 0 when the last error came through tq_err, which has no system failure behind it.
thread_local int t_errno = 0;

// Every message the library writes, by its format, with its code; the
// header's list of codes names the same messages.
struct CatalogEntry {
  // The lookup key, compared before any argument is filled in. It must match the string at the
  // call character for character, placeholders included, so rewording a message means changing
  // both places.
  const char *format;
  int code;
};

constexpr CatalogEntry kCatalog[] = {
    {"no file open", TB_ERR_NO_FILE},
    {"file opened read-only - use tb_open_rw", TB_ERR_READ_ONLY},
    {"NULL path", TB_ERR_ARGUMENT},
    {"NULL mode/pattern", TB_ERR_ARGUMENT},
    {"NULL hex_bytes", TB_ERR_ARGUMENT},
    {"NULL buffer", TB_ERR_ARGUMENT},
    {"negative offset", TB_ERR_ARGUMENT},
    {"negative length", TB_ERR_ARGUMENT},
    {"negative offset or length", TB_ERR_ARGUMENT},
    {"invalid hex bytes: %s", TB_ERR_ARGUMENT},
    {"wildcards not allowed in patch bytes", TB_ERR_ARGUMENT},
    {"unknown field: %s (offset|context_hex|context_ascii)", TB_ERR_ARGUMENT},
    {"unknown field: %s (offset|this_hex|other_hex)", TB_ERR_ARGUMENT},
    {"unknown search mode: %s (use hex|ascii|utf16)", TB_ERR_ARGUMENT},
    {"unknown search flags: 0x%x", TB_ERR_ARGUMENT},
    {"invalid hex pattern: %s", TB_ERR_PATTERN},
    {"hex pattern too long", TB_ERR_PATTERN},
    {"empty or too-long ascii pattern", TB_ERR_PATTERN},
    {"empty or too-long utf16 pattern", TB_ERR_PATTERN},
    {"staged edits cap reached (%d)", TB_ERR_LIMIT},
    {"too many staged edits to list at once (%lld)", TB_ERR_LIMIT},
    {"negative index or count", TB_ERR_ARGUMENT},
    {"NULL bytes", TB_ERR_ARGUMENT},
    {"search index out of range", TB_ERR_RANGE},
    {"diff index out of range", TB_ERR_RANGE},
    {"nothing to undo", TB_ERR_NOTHING_TO_UNDO},
    {"nothing to redo", TB_ERR_NOTHING_TO_UNDO},
    {"cannot open file: %s (%s)", TB_ERR_IO},
    {"cannot open compare file: %s (%s)", TB_ERR_IO},
    {"cannot open for write: %s (%s)", TB_ERR_IO},
    {"is a directory: %s", TB_ERR_IS_DIRECTORY},
    {"fstat failed: %s", TB_ERR_IO},
    {"mmap failed: %s (%s)", TB_ERR_IO},
    {"read failed: %s (%s)", TB_ERR_IO},
    {"write failed: %s (%s)", TB_ERR_IO},
    {"save size mismatch: expected %lld got %lld", TB_ERR_SIZE_MISMATCH},
    {"file changed on disk: %s", TB_ERR_CHANGED_ON_DISK},
    {"out of memory", TB_ERR_NO_MEMORY},
    {"out of memory materializing logical file", TB_ERR_NO_MEMORY},
    {"path too long to JSON-escape", TB_ERR_PATH_TOO_LONG},
    {"cancelled", TB_ERR_CANCELLED},
    {"cannot open other file: %s (%s)", TB_ERR_IO},
    {"align index out of range", TB_ERR_RANGE},
    {"unknown field: %s (kind|offset|len|other_offset|other_len)", TB_ERR_ARGUMENT},
    {"read failed: operation table (%s)", TB_ERR_IO},
    {"file replaced on disk: %s", TB_ERR_REPLACED_ON_DISK},
    {"write failed: %s (%s); putting the old bytes back failed too (%s): they are kept in %s", TB_ERR_IO},
    {"cannot roll back an unfinished save: %s from %s (%s)", TB_ERR_IO},
    {"refusing to follow a link owned by another user in a shared directory: %s", TB_ERR_PERMISSION},
    {"refusing to write a file owned by another user in a shared directory: %s", TB_ERR_PERMISSION},
};

// The kinds of system failure a host tells apart; others keep the message's code.
int refined_by_errno(int code, int err) {
  // "cannot open file: %s (%s)" is listed as TB_ERR_IO, for example, but with ENOENT it becomes
  // TB_ERR_NOT_FOUND; with EIO it stays TB_ERR_IO.
  switch (err) {
    case ENOENT:
    case ENOTDIR:
      return TB_ERR_NOT_FOUND;
    case EACCES:
    case EPERM:
      return TB_ERR_PERMISSION;
    case EISDIR:
      return TB_ERR_IS_DIRECTORY;
    case ENAMETOOLONG:
      return TB_ERR_PATH_TOO_LONG;
    case ENOMEM:
      return TB_ERR_NO_MEMORY;
    default:
      return code;
  }
}

void set(int code, int err, const char *format, va_list args) {
  // A message longer than the buffer is cut and still terminated. No argument may point into
  // s_err, because vsnprintf is undefined when its source and destination overlap.
  std::vsnprintf(s_err, sizeof s_err, format, args);
  t_code = code;
  t_errno = err;
}

}  // namespace

// Searches by content, so equal strings at different addresses match. The -1 for an unlisted
// format is what catalog_code tests for, so catalog codes must not be negative.
int tq_error_code_of(const char *format) {
  for (const CatalogEntry &e : kCatalog)
    if (std::strcmp(e.format, format) == 0) return e.code;
  return -1;
}

namespace {

// A message missing from the catalog is a fault of this library (a test
// checks every message of the sources); a release build reports it as I/O.
int catalog_code(const char *format) {
  const int code = tq_error_code_of(format);
  assert(code >= 0 && "a message without a code");
  return code < 0 ? TB_ERR_IO : code;
}

}  // namespace

void tq_err(const char *format, ...) {
  const int code = catalog_code(format);
  va_list args;
  va_start(args, format);
  set(code, 0, format, args);
  va_end(args);
}

// The caller passes the error number instead of leaving it to be read from errno here, where calls
// made in between could already have changed it.
void tq_err_sys(int err, const char *format, ...) {
  // The catalog gives the general code first, and the error number may then replace it with a more
  // precise one.
  const int code = refined_by_errno(catalog_code(format), err);
  va_list args;
  va_start(args, format);
  set(code, err, format, args);
  va_end(args);
}

// Stores a finished message with its code and error number exactly as given, with neither the
// catalog nor refined_by_errno consulted. The text must be a copy held elsewhere: the pointer from
// tb_last_error would make snprintf read and write the same buffer.
void tq_err_put_back(const char *text, int code, int err) {
  // Passed through "%s" because a finished message may contain percent signs, from a path for
  // instance, which would otherwise be read as conversions.
  std::snprintf(s_err, sizeof s_err, "%s", text);
  t_code = code;
  t_errno = err;
}

// Resets all three values together, so that the text, the code and the error number never describe
// different errors.
void tq_err_clear() {
  s_err[0] = '\0';
  t_code = TB_OK;
  t_errno = 0;
}

extern "C" const char *tb_last_error(void) noexcept { return s_err; }

extern "C" int tb_last_error_code(void) noexcept { return t_code; }

extern "C" int tb_last_errno(void) noexcept { return t_errno; }
