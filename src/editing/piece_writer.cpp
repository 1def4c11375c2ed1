#include "editing/piece_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "editing/save_calls.h"

namespace {

// The kernel transfers at most about 2 GiB per call; asking for more per
// vector only produces short writes.
constexpr std::int64_t kMaxChunk = std::int64_t{1} << 30;
constexpr int kMaxVectors = IOV_MAX;
// Below this a piece of the mapping goes out with the gathered writes: an
// in-kernel copy only pays for itself on long ranges.
constexpr std::int64_t kMinKernelCopy = std::int64_t{1} << 16;

// Hands written data to the disk in steps of this size while later data is
// still being written, so that the final fsync has little left to wait for.
constexpr std::int64_t kWritebackStep = std::int64_t{32} << 20;

struct Writeback {
  int fd;
  std::int64_t written = 0;  // bytes written so far
  std::int64_t started = 0;  // bytes already handed to the disk

  void advance(std::int64_t n) {
    written += n;
    if (written - started >= kWritebackStep) {
      // Only starts the writes; errors surface in the fsync that follows.
      s_save_calls.sync_file_range(fd, started, written - started, SYNC_FILE_RANGE_WRITE);
      started = written;
    }
  }
};

// Pieces [first, last) written with gathered writes. Returns 0 or errno.
int write_gathered(Writeback &wb, const std::vector<Piece> &pieces, std::size_t first, std::size_t last) {
  const int fd = wb.fd;
  std::size_t next = first;    // first piece not yet written whole
  std::int64_t next_done = 0;  // bytes of that piece already written
  iovec vec[kMaxVectors];
  while (next < last) {
    int n = 0;
    std::int64_t queued = 0;
    std::size_t scan = next;
    std::int64_t scan_done = next_done;
    while (n < kMaxVectors && scan < last && queued < kMaxChunk) {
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
    ssize_t wrote = s_save_calls.writev(fd, vec, n);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0 && queued > 0) return EIO;  // no progress: retrying would spin forever
    wb.advance(wrote);
    // Advance over what the kernel took, which may end inside a piece.
    std::int64_t left = wrote;
    while (next < last && left >= pieces[next].len - next_done) {
      left -= pieces[next].len - next_done;
      ++next;
      next_done = 0;
    }
    next_done += left;
  }
  return 0;
}

enum class Copy { kDone, kUnsupported, kFailed };

// Copies `len` bytes at `offset` of the source file to the end of `fd`.
// kUnsupported before the first byte when the kernel cannot copy between these
// files; `*copied` tells how far it got otherwise.
Copy copy_range(Writeback &wb, int src, std::int64_t offset, std::int64_t len, std::int64_t *copied, int *err) {
  const int fd = wb.fd;
  loff_t at = offset;
  *copied = 0;
  while (*copied < len) {
    ssize_t n = s_save_calls.copy_file_range(src, &at, fd, nullptr,
                                             static_cast<std::size_t>(std::min(len - *copied, kMaxChunk)), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (*copied == 0 && (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                           errno == EBADF || errno == ETXTBSY))
        return Copy::kUnsupported;
      *err = errno;
      return Copy::kFailed;
    }
    if (n == 0) return *copied == 0 ? Copy::kUnsupported : Copy::kFailed;  // the file shrank meanwhile
    *copied += n;
    wb.advance(n);
  }
  return Copy::kDone;
}

}  // namespace

int tq_write_pieces(int fd, const std::vector<Piece> &pieces, const MappedSource &source) {
  Writeback wb{fd};
  bool kernel_copy = source.fd >= 0;
  std::size_t first = 0;  // first piece not yet written
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    const Piece &p = pieces[i];
    const bool in_map = source.base != nullptr && p.bytes >= source.base && p.bytes + p.len <= source.base + source.len;
    if (!kernel_copy || !in_map || p.len < kMinKernelCopy) continue;
    if (int err = write_gathered(wb, pieces, first, i)) return err;
    std::int64_t copied = 0;
    int err = 0;
    Copy result = copy_range(wb, source.fd, p.bytes - source.base, p.len, &copied, &err);
    if (result == Copy::kFailed && err != 0) return err;
    if (result == Copy::kDone) {
      first = i + 1;
      continue;
    }
    // The kernel cannot copy here: the rest goes out from memory.
    kernel_copy = false;
    Piece rest{p.bytes + copied, p.len - copied};
    if (int werr = write_gathered(wb, std::vector<Piece>{rest}, 0, 1)) return werr;
    first = i + 1;
  }
  return write_gathered(wb, pieces, first, pieces.size());
}

int tq_write_all(int fd, const unsigned char *bytes, std::int64_t len) {
  std::int64_t done = 0;
  while (done < len) {
    ssize_t wrote = s_save_calls.write(fd, bytes + done, static_cast<std::size_t>(len - done));
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0) return EIO;
    done += wrote;
  }
  return 0;
}
