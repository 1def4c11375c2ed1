#include "core/state.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/logical.h"
#include "core/mapped_file.h"
#include "core/recovery.h"
#include "tbhex.h"

FileState S;

void tq_forget_undone() {
  for (std::int64_t i = S.n_edits; i < S.n_edits + S.n_undone; ++i) {
    std::free(S.edits[i].data);
    S.edits[i].data = nullptr;
  }
  S.n_undone = 0;
}

void tq_clear_journal() {
  tq_forget_undone();
  for (std::int64_t i = 0; i < S.n_edits; ++i) {
    std::free(S.edits[i].data);
    S.edits[i].data = nullptr;
  }
  S.n_edits = 0;
  tq_logical_free();
}

int tq_check_mapped_file(int fd, std::int64_t len, const char *path) {
  struct stat st {};
  // A descriptor that cannot be queried any more is no better than a cut file.
  if (len <= 0 || (fstat(fd, &st) == 0 && st.st_size >= len)) return 0;
  tq_err("file changed on disk: %s", path);
  return -1;
}

int tq_check_mapped(std::int64_t end) {
  if (S.map == nullptr || end <= 0) return 0;
  return tq_check_mapped_file(S.fd, end < S.map_backed_len ? end : S.map_backed_len, S.path);
}

void tq_release() {
  if (S.map != nullptr) munmap(const_cast<unsigned char *>(S.map), static_cast<size_t>(S.map_len));
  S.map = nullptr;
  if (S.fd >= 0) close(S.fd);
  S.fd = -1;
  S.dev = 0;
  S.ino = 0;
  std::free(S.path);
  S.path = nullptr;
  tq_clear_journal();
  std::free(S.kept);
  S.kept = nullptr;
  S.kept_len = 0;
  std::free(S.edits);
  S.edits = nullptr;
  S.edits_cap = 0;
  S.is_open = 0;
  S.is_rw = 0;
  S.map_len = 0;
  S.map_backed_len = 0;
  tq_err_clear();
}

int tq_map(const char *path, int writable) {
  tq_release();
  S.path = strdup(path);
  if (S.path == nullptr) {
    tq_err("out of memory");
    return -1;
  }
  MappedFile file;
  const MapFailure failed = tq_open_mapped(path, writable != 0, file);
  if (failed.step != MapFailure::kNone) {
    tq_release();
    if (failed.step == MapFailure::kOpen)
      tq_err("cannot open file: %s (%s)", path, std::strerror(failed.error));
    else if (failed.step == MapFailure::kStat)
      tq_err("fstat failed: %s", path);
    else
      tq_err("mmap failed: %s (%s)", path, std::strerror(failed.error));
    return -1;
  }
  const struct stat &st = file.st;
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
  return tq_map(path, 0);
}

extern "C" int tb_open_rw(const char *path) noexcept {
  if (path == nullptr) {
    tq_err("NULL path");
    return -1;
  }
  // A save of this file that was killed before its commit point is undone
  // first, so that the file opened is the one before that save.
  tq_release();
  if (tq_recover_unfinished_save(path) != 0) return -1;
  return tq_map(path, 1);
}

extern "C" void tb_close(void) noexcept { tq_release(); }
