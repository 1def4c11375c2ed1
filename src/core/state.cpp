#include "core/state.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/fd.h"
#include "core/logical.h"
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

void tq_release() {
  if (S.map != nullptr) munmap(const_cast<unsigned char *>(S.map), static_cast<size_t>(S.map_len));
  S.map = nullptr;
  std::free(S.path);
  S.path = nullptr;
  tq_clear_journal();
  std::free(S.edits);
  S.edits = nullptr;
  S.edits_cap = 0;
  S.is_open = 0;
  S.is_rw = 0;
  S.map_len = 0;
  tq_err_clear();
}

int tq_map(const char *path, int writable) {
  tq_release();
  S.path = strdup(path);
  if (S.path == nullptr) {
    tq_err("out of memory");
    return -1;
  }
  // O_NONBLOCK keeps a FIFO from hanging the caller; O_CLOEXEC keeps the
  // descriptor out of children that another thread may spawn meanwhile.
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    int e = errno;
    tq_release();
    tq_err("cannot open file: %s (%s)", path, std::strerror(e));
    return -1;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    fd.reset();
    tq_release();
    tq_err("fstat failed: %s", path);
    return -1;
  }
  S.map_len = st.st_size;
  if (st.st_size == 0) {
    S.is_rw = writable ? 1 : 0;
    S.is_open = 1;
    return 0;
  }
  int prot = writable ? (PROT_READ | PROT_WRITE) : PROT_READ;
  void *addr = mmap(nullptr, static_cast<size_t>(st.st_size), prot, MAP_PRIVATE, fd.get(), 0);
  int e = errno;
  fd.reset();
  if (addr == MAP_FAILED) {
    tq_release();
    tq_err("mmap failed: %s (%s)", path, std::strerror(e));
    return -1;
  }
  S.map = static_cast<const unsigned char *>(addr);
  S.is_open = 1;
  S.is_rw = writable ? 1 : 0;
  return 0;
}

extern "C" int tb_open(const char *path) {
  if (path == nullptr) {
    tq_err("NULL path");
    return -1;
  }
  return tq_map(path, 0);
}

extern "C" int tb_open_rw(const char *path) {
  if (path == nullptr) {
    tq_err("NULL path");
    return -1;
  }
  return tq_map(path, 1);
}

extern "C" void tb_close(void) { tq_release(); }
