#include "core/stretch_reader.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/error.h"

int tq_pass_failed(int failure, const char *path) {
  if (failure == kPassStopped)
    tq_err("cancelled");
  else if (failure == StretchReader::kCutShort)
    tq_err("file changed on disk: %s", path);
  else
    tq_err_sys(failure, "read failed: %s (%s)", path, std::strerror(failure));
  return -1;
}

int tq_pass_fd(const FileState &S) { return S.map_backed_len == S.map_len ? S.fd : -1; }

PassSource tq_open_file_source(const FileState &S) {
  // Without a descriptor (never, for a file open with bytes) the mapping is all there is.
  return PassSource{S.fd, S.fd < 0 ? S.map : nullptr, S.map_len, S.map_backed_len};
}

namespace {

// pread of [offset, offset + n) into dst. The kernel copies into a
// destination off a cache line four times slower here: a long read first
// reads up to the next line by itself.
int read_aligned(int fd, unsigned char *dst, std::int64_t n, std::int64_t offset) {
  constexpr std::int64_t kLine = 64, kLong = 4096;
  const auto misaligned = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(dst) % kLine);
  const std::int64_t head = n >= kLong && misaligned != 0 ? kLine - misaligned : 0;
  if (int err = tq_read_exactly(fd, dst, head, offset)) return err;
  return tq_read_exactly(fd, dst + head, n - head, offset + head);
}

// Reads from this long on ask where the holes are, and skip them.
constexpr std::int64_t kHoleAwareRead = std::int64_t{1} << 20;

}  // namespace

bool tq_read_open_file(const FileState &S, std::int64_t offset, unsigned char *dst, std::int64_t n) {
  if (n >= kHoleAwareRead) {
    StretchReader reader(tq_open_file_source(S), 0);
    int err = reader.copy(offset, dst, n);
    if (err == 0) err = reader.finish();
    if (err != 0) return tq_pass_failed(err, S.path), false;
    return true;
  }
  const std::int64_t read_to = std::max(offset, std::min(offset + n, S.map_backed_len));
  if (int err = read_aligned(S.fd, dst, read_to - offset, offset)) return tq_pass_failed(err, S.path), false;
  std::memset(dst + (read_to - offset), 0, static_cast<std::size_t>(offset + n - read_to));
  return true;
}

ReadTuning &tq_read_tuning() {
  static ReadTuning tuning;
  return tuning;
}

ReadBuffer tq_read_buffer(std::int64_t size) {
  constexpr std::size_t kAlign = 4096;
  const std::size_t bytes = (static_cast<std::size_t>(size) + kAlign - 1) / kAlign * kAlign;
  return ReadBuffer(static_cast<unsigned char *>(std::aligned_alloc(kAlign, bytes > 0 ? bytes : kAlign)));
}

StretchReader::StretchReader(const PassSource &source, std::int64_t max_extra)
    : source_(source),
      chunk_(std::max<std::int64_t>(tq_read_tuning().chunk, 1)),
      min_hole_(std::max<std::int64_t>(tq_read_tuning().min_hole, 1)),
      min_extent_(std::max<std::int64_t>(tq_read_tuning().min_extent, 1)),
      max_extra_(max_extra),
      after_read_(tq_read_tuning().after_read) {
  source_.zeros_from = std::clamp<std::int64_t>(source_.zeros_from, 0, source_.len);
}

bool StretchReader::fail(int why) {
  failure_ = why;
  return false;
}

// Finds the extent holding `offset`: a hole of at least min_hole bytes, or
// data (which may hold shorter holes). Asks at most three lseek calls per
// min_extent bytes of data, however the holes fall.
bool StretchReader::locate(std::int64_t offset) {
  if (offset >= extent_.start && offset < extent_.end) return true;
  if (offset >= pending_.start && offset < pending_.end) {
    extent_ = {offset, pending_.end, pending_.hole};
    return true;
  }
  const std::int64_t zeros = source_.zeros_from;
  if (offset >= zeros) {
    extent_ = {offset, source_.len, true};
    return true;
  }
  auto all_data = [&] {
    // A file system or file kind without the question.
    seekable_ = false;
    extent_ = {offset, zeros, false};
    return true;
  };
  if (source_.fd < 0 || !seekable_) return all_data();
  const off_t data = lseek(source_.fd, offset, SEEK_DATA);
  if (data < 0) {
    if (errno != ENXIO) return all_data();
    // No data from here to the end of the file: a hole, unless the file now
    // ends before its length.
    struct stat st {};
    if (fstat(source_.fd, &st) != 0) return fail(errno != 0 ? errno : EIO);
    if (st.st_size < zeros) return fail(kCutShort);
    extent_ = {offset, zeros, true};
    return true;
  }
  if (data - offset >= min_hole_) {
    extent_ = {offset, std::min<std::int64_t>(data, zeros), true};
    return true;
  }
  const off_t hole = lseek(source_.fd, data, SEEK_HOLE);
  if (hole < 0) return all_data();
  if (hole >= zeros) {
    extent_ = {offset, zeros, false};
    return true;
  }
  // Where the hole ends tells whether it is worth skipping.
  off_t next = lseek(source_.fd, hole, SEEK_DATA);
  if (next < 0 && errno != ENXIO) return all_data();
  if (next < 0) {
    // Nothing but a hole after this data, or the end of a file now shorter
    // than its length: then the reads past that end are what fails.
    struct stat st {};
    if (fstat(source_.fd, &st) != 0) return fail(errno != 0 ? errno : EIO);
    if (st.st_size < zeros) {
      extent_ = {offset, zeros, false};
      return true;
    }
  }
  if (next < 0 || next > zeros) next = zeros;
  if (next - hole >= min_hole_) {
    extent_ = {offset, hole, false};
    pending_ = {hole, next, true};
  } else {
    // A short hole is read with the data around it, and the next question
    // waits: a file of many short holes costs few calls.
    extent_ = {offset, std::min<std::int64_t>(std::max<std::int64_t>(next, offset + min_extent_), zeros), false};
  }
  return true;
}

// File bytes [from, to) into dst: pread below zeros_from, 00 above it.
bool StretchReader::fill(unsigned char *dst, std::int64_t from, std::int64_t to) {
  const std::int64_t read_to = std::max(from, std::min(to, source_.zeros_from));
  // A file cut since the pass began stops it short.
  if (int err = read_aligned(source_.fd, dst, read_to - from, from)) return fail(err);
  std::memset(dst + (read_to - from), 0, static_cast<std::size_t>(to - read_to));
  return true;
}

Stretch StretchReader::read(std::int64_t offset, std::int64_t extra, bool holes) {
  if (!locate(offset)) return {nullptr, 0};
  if (extent_.hole && holes && extent_.end - offset >= min_hole_) {
    took_zeros_ = true;
    return {nullptr, extent_.end - offset, true};
  }
  extra = std::min(extra, max_extra_);
  const std::int64_t stop = std::min({source_.len, (offset / chunk_ + 1) * chunk_, extent_.end});
  const std::int64_t end = std::min(source_.len, stop + extra);
  if (source_.fd < 0) return {source_.bytes + offset, end - offset};
  if (offset >= buffer_from_ && end <= buffer_to_) return {buffer_.get() + (offset - buffer_from_), end - offset};
  if (buffer_ == nullptr) {
    buffer_ = tq_read_buffer(chunk_ + max_extra_);
    if (buffer_ == nullptr) return fail(ENOMEM), Stretch{nullptr, 0};
  }
  buffer_from_ = buffer_to_ = 0;
  std::int64_t zeros_to = offset;  // a hole read as bytes needs no pread
  if (extent_.hole) {
    zeros_to = stop;
    took_zeros_ = true;
    std::memset(buffer_.get(), 0, static_cast<std::size_t>(stop - offset));
  }
  if (!fill(buffer_.get() + (zeros_to - offset), zeros_to, end)) return {nullptr, 0};
  buffer_from_ = offset;
  buffer_to_ = end;
  if (after_read_ != nullptr) after_read_();
  return {buffer_.get(), end - offset};
}

int StretchReader::copy(std::int64_t offset, unsigned char *dst, std::int64_t n) {
  if (source_.fd < 0) {
    std::memcpy(dst, source_.bytes + offset, static_cast<std::size_t>(n));
    return 0;
  }
  for (std::int64_t at = offset; at < offset + n;) {
    if (!locate(at)) return failure_;
    const std::int64_t end = std::min(offset + n, extent_.end);
    if (extent_.hole) {
      took_zeros_ = true;
      std::memset(dst + (at - offset), 0, static_cast<std::size_t>(end - at));
    } else if (!fill(dst + (at - offset), at, end)) {
      return failure_;
    }
    at = end;
  }
  return 0;
}

int StretchReader::finish() {
  if (failure_ != 0) return failure_;
  if (!took_zeros_ || source_.fd < 0) return 0;
  struct stat st {};
  if (fstat(source_.fd, &st) != 0) return failure_ = errno != 0 ? errno : EIO;
  if (st.st_size < source_.zeros_from) return failure_ = kCutShort;
  return 0;
}
