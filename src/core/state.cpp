/*
 * Opens, holds and releases the file state behind both the default handle and separately allocated
 * ones. Each opening goes through tq_map, which first releases what the state held, then maps the
 * path and moves the descriptor and mapping into the state. Writable openings run the recovery of
 * an unfinished save before that, so the mapping is made from the recovered file. The mapped-range
 * checks compare the file's present size with what a reader is about to touch.
 */
#include "core/state.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>

#include "analysis/diff_table.h"
#include "core/error.h"
#include "core/logical.h"
#include "core/mapped_file.h"
#include "core/recovery.h"
#include "search/match_table.h"
#include "tbhex.h"

namespace {

// Storage whose object is made at load (constant initialization: no code
// runs) and never destroyed.
union Undestroyed {
  tb_file file;
  constexpr explicit Undestroyed(std::int64_t edit_limit) : file(edit_limit) {}
  // The union needs this empty body because its member has a destructor of its own, which must not
  // run at exit.
  ~Undestroyed() {}
};

constinit Undestroyed s_default{kMaxStagedEdits};
constinit Undestroyed s_never_open{0};

}  // namespace

void TableDeleter::operator()(MatchTable *t) const { delete t; }
void TableDeleter::operator()(DiffTable *t) const { delete t; }

// Calls tq_free_file and not tq_release, so deleting a handle after a failed opening keeps the
// error text for the caller.
tb_file::~tb_file() { tq_free_file(*this); }

tb_file *tq_default_file() { return &s_default.file; }

FileState &tq_state(tb_file *f) { return f != nullptr ? *f : s_never_open.file; }

void tq_clear_journal(FileState &S) {
  S.journal.clear();
  tq_logical_free(S);
}

int tq_check_mapped_file(int fd, std::int64_t len, const char *path) {
  struct stat st {};
  // A descriptor that cannot be queried any more is no better than a cut file.
  if (len <= 0 || (fstat(fd, &st) == 0 && st.st_size >= len)) return 0;
  tq_err("file changed on disk: %s", path);
  return -1;
}

int tq_check_mapped(const FileState &S, std::int64_t end) {
  if (S.map == nullptr || end <= 0) return 0;
  // Only the part backed by the file is checked: with map_backed_len 4096, an end of 6000 checks
  // 4096 bytes, and an end of 100 checks 100.
  return tq_check_mapped_file(S.fd, end < S.map_backed_len ? end : S.map_backed_len, S.path);
}

// Each resource is reset once freed, so a second run does nothing: tbf_close releases the state
// and its delete comes through here again. The search and comparison tables are left alone.
void tq_free_file(FileState &S) {
  if (S.map != nullptr) munmap(const_cast<unsigned char *>(S.map), static_cast<size_t>(S.map_len));
  S.map = nullptr;
  if (S.fd >= 0) close(S.fd);
  S.fd = -1;
  S.dev = 0;
  S.ino = 0;
  std::free(S.path);
  S.path = nullptr;
  tq_clear_journal(S);
  std::free(S.kept);
  S.kept = nullptr;
  S.kept_len = 0;
  S.journal.release();
  S.is_open = 0;
  S.is_rw = 0;
  S.map_len = 0;
  S.map_backed_len = 0;
}

void tq_release(FileState &S) {
  tq_free_file(S);
  tq_err_clear();
}

int tq_map(FileState &S, const char *path, int writable, bool refuse_directory) {
  tq_release(S);
  S.path = strdup(path);
  if (S.path == nullptr) {
    tq_err("out of memory");
    return -1;
  }
  MappedFile file;
  const MapFailure failed = tq_open_mapped(path, writable != 0, file, refuse_directory);
  if (failed.step != MapFailure::kNone) {
    // Must come before the messages below, since releasing clears the error text; the errno was
    // already saved in failed.
    tq_release(S);
    if (failed.step == MapFailure::kOpen)
      tq_err_sys(failed.error, "cannot open file: %s (%s)", path, std::strerror(failed.error));
    else if (failed.step == MapFailure::kStat)
      tq_err_sys(failed.error, "fstat failed: %s", path);
    else if (failed.step == MapFailure::kDirectory)
      tq_err_sys(EISDIR, "is a directory: %s", path);
    else  // a directory keeps this text, its code and errno those of a directory
      tq_err_sys(failed.directory ? EISDIR : failed.error, "mmap failed: %s (%s)", path, std::strerror(failed.error));
    return -1;
  }
  const struct stat &st = file.st;
  // Ownership passes to S from here on, and tq_free_file unmaps and closes. An empty file leaves
  // S.map null while is_open is still set.
  S.map = static_cast<const unsigned char *>(file.map.release());
  S.map_len = st.st_size;
  S.map_backed_len = st.st_size;
  S.fd = file.fd.release();
  S.dev = st.st_dev;
  S.ino = st.st_ino;
  S.is_open = 1;
  S.is_rw = writable ? 1 : 0;
  return 0;
}

extern "C" int tb_open(const char *path) noexcept {
  if (path == nullptr) {
    tq_err("NULL path");
    return -1;
  }
  return tq_map(*tq_default_file(), path, 0);
}

extern "C" int tb_open_rw(const char *path) noexcept {
  if (path == nullptr) {
    tq_err("NULL path");
    return -1;
  }
  // A save of this file that was killed before its commit point is undone
  // first, so that the file opened is the one before that save.
  tq_release(*tq_default_file());
  // The release above means a failed recovery leaves the default handle with nothing open.
  if (tq_recover_unfinished_save(path) != 0) return -1;
  return tq_map(*tq_default_file(), path, 1);
}

extern "C" void tb_close(void) noexcept { tq_release(*tq_default_file()); }

extern "C" tb_file *tbf_open(const char *path, int writable) noexcept {
  if (path == nullptr) {
    tq_err("NULL path");
    return nullptr;
  }
  auto *f = new (std::nothrow) tb_file(0);
  if (f == nullptr) {
    tq_err("out of memory");
    return nullptr;
  }
  // The recovery runs for writable openings alone, and its failure skips the mapping. Unlike
  // tb_open, this refuses directories.
  if ((writable != 0 && tq_recover_unfinished_save(path) != 0) || tq_map(*f, path, writable, true) != 0) {
    delete f;  // which leaves the message
    return nullptr;
  }
  return f;
}

extern "C" void tbf_close(tb_file *f) noexcept {
  if (f == nullptr) return;
  tq_release(*f);
  delete f;
}
