#include "editing/piece_writer.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace {

// The kernel transfers at most about 2 GiB per call; asking for more per
// vector only produces short writes.
constexpr std::int64_t kMaxChunk = std::int64_t{1} << 30;
constexpr int kMaxVectors = IOV_MAX;

}  // namespace

int tq_write_pieces(int fd, const std::vector<Piece> &pieces) {
  std::size_t next = 0;         // first piece not yet queued
  std::int64_t next_done = 0;   // bytes of that piece already queued
  iovec vec[kMaxVectors];
  while (next < pieces.size()) {
    int n = 0;
    std::int64_t queued = 0;
    std::size_t scan = next;
    std::int64_t scan_done = next_done;
    while (n < kMaxVectors && scan < pieces.size() && queued < kMaxChunk) {
      const Piece &p = pieces[scan];
      std::int64_t take = std::min(p.len - scan_done, kMaxChunk - queued);
      vec[n].iov_base = const_cast<unsigned char *>(p.bytes + scan_done);
      vec[n].iov_len = static_cast<std::size_t>(take);
      ++n;
      queued += take;
      scan_done += take;
      if (scan_done == p.len) {
        ++scan;
        scan_done = 0;
      }
    }
    ssize_t wrote = writev(fd, vec, n);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0) return EIO;  // no progress: retrying would spin forever
    // Advance over what the kernel took, which may end inside a piece.
    std::int64_t left = wrote;
    while (left > 0) {
      std::int64_t rest = pieces[next].len - next_done;
      if (left < rest) {
        next_done += left;
        left = 0;
      } else {
        left -= rest;
        ++next;
        next_done = 0;
      }
    }
    while (next < pieces.size() && pieces[next].len == 0) ++next;
  }
  return 0;
}

int tq_write_all(int fd, const unsigned char *bytes, std::int64_t len) {
  std::int64_t done = 0;
  while (done < len) {
    ssize_t wrote = write(fd, bytes + done, static_cast<std::size_t>(len - done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0) return EIO;
    done += wrote;
  }
  return 0;
}
