/*
 * Hands out ranges of one file as pointers, straight into the map when there is no descriptor and
 * otherwise into one buffer that each refill shifts or overwrites, and after a failed read answers
 * every later call with null.
 */
#include "analysis/align_side.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

const unsigned char *AlignSide::view(std::int64_t off, std::int64_t n, bool backward) {
  if (failure_ != 0) return nullptr;
  if (fd_ < 0) {
    read_ += n;
    return map_ + off;
  }
  if (off >= buf_off_ && off + n <= buf_off_ + buf_len_) return buf_.get() + (off - buf_off_);
  const std::int64_t want = std::min(kWindow, std::max(n, kFill));
  // Going backward, the window ends where the range ends: 4 KiB ending at 5 MiB loads everything
  // from 4 MiB on.
  std::int64_t from = backward ? std::max<std::int64_t>(0, off + n - want) : off;
  std::int64_t len = std::min(want, len_ - from);
  if (!fill(from, len)) return nullptr;
  return buf_.get() + (off - buf_off_);
}

bool AlignSide::fill(std::int64_t from, std::int64_t n) {
  if (!buf_) {
    buf_ = tq_read_buffer(kWindow);
    if (!buf_) {
      failure_ = ENOMEM;
      return false;
    }
  }
  // Bytes already held that the new range needs are moved, not read again.
  std::int64_t got = 0;
  const std::int64_t held_end = buf_off_ + buf_len_;
  if (buf_len_ > 0 && from >= buf_off_ && from < held_end) {
    got = held_end - from;
    std::memmove(buf_.get(), buf_.get() + (from - buf_off_), static_cast<std::size_t>(got));
  }
  // The buffer counts as empty until the whole range is in.
  buf_off_ = from;
  buf_len_ = 0;
  while (got < n) {
    ssize_t r = ::pread(fd_, buf_.get() + got, static_cast<std::size_t>(n - got), from + got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      failure_ = r < 0 ? errno : StretchReader::kCutShort;
      return false;
    }
    got += r;
    read_ += r;
  }
  buf_len_ = n;
  return true;
}
