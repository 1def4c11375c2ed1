#include "core/open_file_identity.h"

#include <sys/mman.h>
#include <unistd.h>

// Used by the save route alone, so its calls go through the save route's table.
#include "core/save_calls.h"
#include "core/state.h"

bool tq_is_open_file(const FileState &S, const struct stat &st) {
  return S.is_open && S.fd >= 0 && st.st_dev == S.dev && st.st_ino == S.ino;
}

int tq_mapped_source_fd(const FileState &S) {
  struct stat st {};
  if (S.fd < 0 || s_save_calls.fstat(S.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < S.map_len) return -1;
  return S.fd;
}

void tq_guard_mapping_tail(FileState &S, std::int64_t file_size) {
  if (S.map == nullptr || file_size >= S.map_len) return;
  if (file_size < 0) file_size = 0;
  const std::int64_t page = sysconf(_SC_PAGESIZE);
  const std::int64_t keep = (file_size + page - 1) / page * page;  // the rest of the last page reads as 00
  const int prot = S.is_rw ? (PROT_READ | PROT_WRITE) : PROT_READ;
  // MAP_FIXED swaps the pages atomically; a failure leaves the old pages,
  // which the checks before every read of the mapping then refuse to read.
  if (keep < S.map_len &&
      s_save_calls.mmap(const_cast<unsigned char *>(S.map) + keep, static_cast<std::size_t>(S.map_len - keep), prot,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED | MAP_NORESERVE, -1, 0) == MAP_FAILED)
    return;
  S.map_backed_len = file_size;
}
