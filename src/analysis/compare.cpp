#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "analysis/diff_table.h"
#include "core/error.h"
#include "core/fd.h"
#include "core/state.h"
#include "tbhex.h"

extern "C" int tb_compare(const char *path) noexcept {
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  // Emptied before the path is looked at: every failure below leaves no runs.
  s_n_diffs = 0;
  if (path == nullptr) {
    tq_err("NULL path");
    return -1;
  }
  // O_NONBLOCK keeps a FIFO from hanging the caller (it then reads as empty);
  // O_CLOEXEC keeps the descriptor out of children spawned meanwhile.
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    int e = errno;
    tq_err("cannot open compare file: %s (%s)", path, std::strerror(e));
    return -1;
  }
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) {
    fd.reset();
    tq_err("fstat failed: %s", path);
    return -1;
  }
  Mapping other;
  if (st.st_size > 0) {
    void *addr = mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (addr == MAP_FAILED) {
      int e = errno;
      fd.reset();
      tq_err("mmap failed: %s (%s)", path, std::strerror(e));
      return -1;
    }
    other = Mapping(addr, st.st_size);
  }
  // Both mappings are read whole: each file must still be as long as mapped.
  if (tq_check_mapped_file(fd.get(), other.size(), path) != 0 || tq_check_mapped(S.map_len) != 0) return -1;
  fd.reset();
  tq_diff_scan(S.map, S.map_len, other.data(), other.size());
  return 0;
}

extern "C" int tb_compare_count(void) noexcept {
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  return static_cast<int>(s_n_diffs);
}
