#include "editing/piece_writer.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/byte_range.h"
#include "core/save_calls.h"
#include "core/stretch_reader.h"

namespace {

// The kernel transfers at most about 2 GiB per call; asking for more per
// vector only produces short writes.
constexpr std::int64_t kMaxChunk = std::int64_t{1} << 30;
constexpr int kMaxVectors = IOV_MAX;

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

// Pieces [first, last) written with gathered writes straight from where they
// lie, for when no buffer can be had. Returns 0 or errno.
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

// Pieces of the mapping are read with pread into one reused buffer and
// written from it with the journal's bytes, rather than copied by the kernel
// file to file or written straight from the mapping: this is faster on these
// file systems, and never touching the mapping keeps the resident memory at
// the buffer's size whatever the folios of the page cache (touching a few
// bytes of a 2 MiB folio maps all of it).
class Staging {
  static constexpr std::int64_t kLine = 64;

 public:
  Staging(Writeback &wb, const MappedSource &source, std::int64_t capacity)
      : wb_(wb), source_(source), capacity_(capacity), buffer_(tq_read_buffer(capacity)) {}
  bool ok() const { return buffer_ != nullptr; }

  // Appends one piece; returns 0 or errno.
  int add(const Piece &p) {
    const std::int64_t at = source_.fd >= 0 ? tq_offset_in(p.bytes, source_.base, source_.len) : -1;
    const bool from_file = at >= 0 && p.len <= source_.len - at;
    std::int64_t done = 0;
    while (done < p.len) {
      std::int64_t take = std::min(p.len - done, capacity_ - fill_);
      // The kernel's copy runs several times slower into a destination off a
      // cache line: a short read first brings the rest of the piece onto one.
      if (from_file && fill_ % kLine != 0) take = std::min(take, kLine - fill_ % kLine);
      unsigned char *dst = buffer_.get() + fill_;
      if (from_file) {
        if (int err = read_exactly(dst, take, at + done)) return err;
      } else {
        std::memcpy(dst, p.bytes + done, static_cast<std::size_t>(take));
      }
      fill_ += take;
      done += take;
      if (fill_ == capacity_)
        if (int err = flush()) return err;
    }
    return 0;
  }

  int flush() {
    if (int err = tq_write_all(wb_.fd, buffer_.get(), fill_)) return err;
    wb_.advance(fill_);
    fill_ = 0;
    return 0;
  }

 private:
  // 0 once the bytes are read; kSourceCutShort when the file no longer holds
  // them (cut short underneath), otherwise the errno of the failed read. Both
  // fail the save: the mapped pages behind bytes that the file cannot give
  // would raise SIGBUS and take the host, with every staged edit, down with it.
  int read_exactly(unsigned char *dst, std::int64_t n, std::int64_t offset) {
    return tq_read_exactly(source_.fd, dst, n, offset, s_save_calls.pread);
  }

  Writeback &wb_;
  const MappedSource &source_;
  std::int64_t capacity_;
  std::int64_t fill_ = 0;
  ReadBuffer buffer_;
};

}  // namespace

int tq_write_pieces(int fd, const std::vector<Piece> &pieces, const MappedSource &source) {
  Writeback wb{fd};
  const ReadTuning &tuning = tq_read_tuning();
  MappedSource from = source;
  if (tuning.method == ReadMethod::map) from.fd = -1;  // the tests' switch: every byte from memory
  Staging staging(wb, from, tuning.save_buffer);
  if (!staging.ok()) return write_gathered(wb, pieces, 0, pieces.size());
  for (const Piece &p : pieces)
    if (int err = staging.add(p)) return err;
  return staging.flush();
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
