/*
 * Loops over a pread-style call until the whole stretch has arrived, so 0 means dst is full; a
 * request of zero bytes makes no call.
 */
#include "core/read_exactly.h"

#include <cerrno>
#include <cstddef>

int tq_read_exactly(int fd, unsigned char *dst, std::int64_t n, std::int64_t offset, PreadCall read) {
  std::int64_t got = 0;
  while (got < n) {
    const ssize_t r = read(fd, dst + got, static_cast<std::size_t>(n - got), static_cast<off_t>(offset + got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return errno != 0 ? errno : EIO;
    if (r == 0) return kReadCutShort;
    got += r;
  }
  return 0;
}
