#include "editing/range_writer.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/byte_range.h"
#include "core/logical.h"
#include "core/save_calls.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "editing/checksum.h"

namespace {

// Hands written data to the disk in steps of this size while later data is
// still being written, so that the final fsync has little left to wait for.
constexpr std::int64_t kWritebackStep = std::int64_t{32} << 20;
// What is used when the buffer cannot be had.
constexpr std::int64_t kFallbackBuffer = std::int64_t{64} << 10;

// Where the data of a file lies, found with SEEK_DATA and SEEK_HOLE and
// remembered extent by extent, so that a file without holes costs two calls.
class Extents {
 public:
  explicit Extents(int fd) : fd_(fd) {}
  // Length of the stretch at `pos` (at most `n`) and whether it is data;
  // false with errno on a failed call.
  bool at(std::int64_t pos, std::int64_t n, std::int64_t &len, bool &data) {
    if (pos < from_ || pos >= to_) {
      const off_t d = tq_save_calls.lseek(fd_, pos, SEEK_DATA);
      if (d < 0 && errno != ENXIO) return errno == EINVAL ? (whole(pos), at(pos, n, len, data)) : false;
      if (d < 0) {  // only a hole is left; a file cut short shows when it is read
        from_ = pos, to_ = INT64_MAX, data_ = false;
      } else if (d > pos) {
        from_ = pos, to_ = d, data_ = false;
      } else {
        const off_t h = tq_save_calls.lseek(fd_, pos, SEEK_HOLE);
        if (h < 0) return false;
        from_ = pos, to_ = h > pos ? h : INT64_MAX, data_ = true;
      }
    }
    len = std::min(n, to_ - pos);
    data = data_;
    return true;
  }

 private:
  // A file system that does not tell: all of it is data.
  void whole(std::int64_t pos) { from_ = pos, to_ = INT64_MAX, data_ = true; }
  int fd_;
  std::int64_t from_ = 0, to_ = 0;
  bool data_ = true;
};

// Bytes gathered in one buffer and written with pwrite at the offset they
// belong at; a jump of the offset (a hole left unwritten, the next range)
// writes what is gathered first.
class Gather {
 public:
  Gather(int out, Checksum *sum, bool stream = false, std::vector<ByteRange> *data = nullptr)
      : out_(out), sum_(sum), stream_(stream), data_(data), buffer_(tq_read_buffer(tq_read_tuning().save_buffer)) {
    capacity_ = buffer_ ? tq_read_tuning().save_buffer : kFallbackBuffer;
  }
  Gather(const Gather &) = delete;
  Gather &operator=(const Gather &) = delete;

  // Room for `n` bytes at the current offset, at most the free space.
  unsigned char *room(std::int64_t &n) {
    n = std::min(n, capacity_ - fill_);
    return data() + fill_;
  }
  // `n` bytes were put in the room.
  int filled(std::int64_t n) {
    if (sum_ != nullptr) sum_->add(data() + fill_, n);
    if (data_ != nullptr) {
      const std::int64_t at = dest_ + fill_;
      if (!data_->empty() && data_->back().end == at) data_->back().end = at + n;
      else data_->push_back({at, at + n});
    }
    fill_ += n;
    return fill_ == capacity_ ? flush() : 0;
  }
  // The next bytes go to `offset`.
  int seek(std::int64_t offset) {
    if (offset == dest_ + fill_) return 0;
    if (int err = flush()) return err;
    dest_ = offset;
    return 0;
  }
  // `n` bytes of a hole, left unwritten.
  int skip(std::int64_t n) {
    if (sum_ != nullptr) sum_->add_zeros(n);
    return seek(dest_ + fill_ + n);
  }
  // `n` bytes of a hole, punched into the destination; zeros written where
  // the file system cannot punch.
  int punch(std::int64_t n) {
    if (int err = flush()) return err;
    if (out_ < 0 || tq_retry_eintr([&] {
          return tq_save_calls.fallocate(out_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, dest_, n);
        }) == 0)
      return skip(n);
    if (errno != EOPNOTSUPP && errno != ENOSYS && errno != EINVAL) return errno;
    Checksum *sum = sum_;
    std::vector<ByteRange> *data = data_;
    sum_ = nullptr, data_ = nullptr;  // zeros of a hole, as if skipped
    int err = 0;
    for (std::int64_t done = 0; err == 0 && done < n;) {
      std::int64_t take = n - done;
      std::memset(room(take), 0, static_cast<std::size_t>(take));
      err = filled(take);
      done += take;
    }
    sum_ = sum, data_ = data;
    if (sum_ != nullptr && err == 0) sum_->add_zeros(n);
    return err;
  }
  int flush() {
    if (fill_ == 0) return 0;
    if (out_ >= 0) {
      if (int err = stream_ ? write_all(out_, data(), fill_) : tq_pwrite_all(out_, data(), fill_, dest_)) return err;
      written_ += fill_;
      if (written_ - started_ >= kWritebackStep) {
        // Only starts the writes; errors surface in the fsync that follows.
        tq_save_calls.sync_file_range(out_, 0, 0, SYNC_FILE_RANGE_WRITE);
        started_ = written_;
      }
    }
    dest_ += fill_;
    fill_ = 0;
    return 0;
  }

 private:
  unsigned char *data() { return buffer_ ? buffer_.get() : fallback_; }
  static int write_all(int fd, const unsigned char *bytes, std::int64_t len) {
    for (std::int64_t done = 0; done < len;) {
      const ssize_t wrote = tq_save_calls.write(fd, bytes + done, static_cast<std::size_t>(len - done));
      if (wrote < 0 && errno == EINTR) continue;
      if (wrote < 0) return errno;
      if (wrote == 0) return EIO;
      done += wrote;
    }
    return 0;
  }
  int out_;
  Checksum *sum_;
  bool stream_;
  std::vector<ByteRange> *data_;
  ReadBuffer buffer_;
  std::int64_t capacity_ = 0;
  std::int64_t fill_ = 0;
  std::int64_t dest_ = 0;  // where the gathered bytes go
  std::int64_t written_ = 0, started_ = 0;
  alignas(64) unsigned char fallback_[kFallbackBuffer];
};

// Copies `n` bytes of `in` from `from` into the gather, its holes as `holes`
// says (`extents` are those of `in`).
int copy_from_file(Gather &g, Extents &extents, Holes holes, int in, std::int64_t from, std::int64_t n) {
  while (n > 0) {
    std::int64_t len = n;
    bool data = true;
    if (holes != Holes::kRead && !extents.at(from, n, len, data)) return errno;
    if (!data) {
      if (int err = holes == Holes::kSkip ? g.skip(len) : g.punch(len)) return err;
    } else {
      for (std::int64_t done = 0; done < len;) {
        std::int64_t take = len - done;
        unsigned char *dst = g.room(take);
        if (int err = tq_pread_exactly(in, dst, take, from + done)) return err;
        if (int err = g.filled(take)) return err;
        done += take;
      }
    }
    from += len;
    n -= len;
  }
  return 0;
}

int copy_from_memory(Gather &g, const unsigned char *p, std::int64_t n) {
  while (n > 0) {
    std::int64_t take = n;
    unsigned char *dst = g.room(take);
    std::memcpy(dst, p, static_cast<std::size_t>(take));
    if (int err = g.filled(take)) return err;
    p += take;
    n -= take;
  }
  return 0;
}

}  // namespace

int tq_pwrite_all(int fd, const unsigned char *bytes, std::int64_t len, std::int64_t offset) {
  std::int64_t done = 0;
  while (done < len) {
    ssize_t wrote = tq_save_calls.pwrite(fd, bytes + done, static_cast<std::size_t>(len - done), offset + done);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (wrote == 0) return EIO;  // no progress: retrying would spin forever
    done += wrote;
  }
  return 0;
}


namespace {

int write_ranges(Gather &g, const std::vector<Piece> &pieces, const std::vector<ByteRange> &ranges,
                 const BaseSource &source) {
  BaseSource from = source;
  if (tq_read_tuning().method == ReadMethod::map && from.from == INT64_MAX) from.fd = -1;  // the tests' switch
  Extents extents(from.fd), aside_extents(from.aside);
  std::size_t k = 0;
  std::int64_t start = 0;  // logical offset of pieces[k]
  for (const ByteRange &r : ranges) {
    while (k < pieces.size() && start + pieces[k].len <= r.begin) start += pieces[k++].len;
    if (int err = g.seek(r.begin)) return err;
    std::int64_t at = start;
    for (std::size_t j = k; j < pieces.size() && at < r.end; at += pieces[j++].len) {
      const Piece &p = pieces[j];
      const std::int64_t lo = std::max<std::int64_t>(r.begin - at, 0);
      const std::int64_t hi = std::min<std::int64_t>(r.end - at, p.len);
      if (lo >= hi) continue;
      const std::int64_t in_map = tq_offset_in(p.bytes, from.map, from.map_len);
      const bool mapped = in_map >= 0 && in_map + p.len <= from.map_len;
      if (!mapped || (from.fd < 0 && from.aside < 0)) {
        if (int err = copy_from_memory(g, p.bytes + lo, hi - lo)) return err;
        continue;
      }
      // The part before `from` at its own offset, the rest from where it was put aside.
      const std::int64_t offset = in_map + lo;
      const std::int64_t own = std::clamp<std::int64_t>(from.from - offset, 0, hi - lo);
      if (int err = copy_from_file(g, extents, from.holes, from.fd, offset, own)) return err;
      if (int err = copy_from_file(g, aside_extents, from.holes, from.aside, offset + own - from.from + from.at, hi - lo - own))
        return err;
    }
  }
  return g.flush();
}

}  // namespace

int tq_write_logical(const FileState &S, int out, const std::vector<ByteRange> &ranges, const BaseSource &source,
                     Checksum *sum, std::vector<ByteRange> *data) {
  return tq_write_pieces(out, tq_logical_pieces(S), ranges, source, sum, data);
}

int tq_write_pieces(int out, const std::vector<Piece> &pieces, const std::vector<ByteRange> &ranges,
                    const BaseSource &source, Checksum *sum, std::vector<ByteRange> *data) {
  Gather g(out, sum, false, data);
  return write_ranges(g, pieces, ranges, source);
}

int tq_stream_logical(const FileState &S, int out, const BaseSource &source) {
  Gather g(out, nullptr, true);
  return write_ranges(g, tq_logical_pieces(S), {{0, S.logical_len}}, source);
}

int tq_copy_bytes(int in, std::int64_t from, int out, std::int64_t to, std::int64_t n, Holes holes, Checksum *sum) {
  Gather g(out, sum);
  Extents extents(in);
  if (int err = g.seek(to)) return err;
  if (int err = copy_from_file(g, extents, holes, in, from, n)) return err;
  return g.flush();
}

int tq_sync(int fd) { return tq_retry_eintr([&] { return tq_save_calls.fsync(fd); }) == 0 || errno == EINVAL ? 0 : errno; }

int tq_sync_dir(int dir) {
  const int fd = tq_retry_eintr([&] { return tq_save_calls.openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return errno == EACCES ? 0 : errno;
  const int err = tq_sync(fd);
  tq_save_calls.close(fd);
  return err;
}
