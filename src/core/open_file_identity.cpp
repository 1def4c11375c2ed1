#include "core/open_file_identity.h"

#include <unistd.h>

// Used by the save route alone, so its calls go through the save route's table.
#include "core/save_calls.h"
#include "core/state.h"

bool tq_is_open_file(const FileState &S, const struct stat &st) {
  return S.is_open && S.fd >= 0 && st.st_dev == S.dev && st.st_ino == S.ino;
}

int tq_mapped_source_fd(const FileState &S) {
  struct stat st {};
  if (S.fd < 0 || tq_save_calls.fstat(S.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < S.map_len) return -1;
  return S.fd;
}
