// One file of an alignment, read at any offset through a window of its bytes.
#pragma once

#include <cstdint>

#include "core/stretch_reader.h"

class AlignSide {
 public:
  // The largest range one view may hold.
  static constexpr std::int64_t kWindow = std::int64_t{8} << 20;
  // What a refill reads at least: the window is filled in pieces of this
  // size, which stay in the processor's caches while they are compared.
  static constexpr std::int64_t kFill = std::int64_t{1} << 20;

  // `len` bytes read with pread through `fd`, or, with `fd` < 0, from `map`
  // (whose pages the caller has checked are backed).
  AlignSide(int fd, const unsigned char *map, std::int64_t len) : fd_(fd), map_(map), len_(len) {}

  std::int64_t size() const { return len_; }

  // The bytes [off, off + n), n at most kWindow and within the file, valid
  // until the next call. `backward` tells that the next reads go to lower
  // offsets, so a refill keeps the bytes before `off`. Null when a read
  // failed: failure() says why (StretchReader's codes).
  const unsigned char *view(std::int64_t off, std::int64_t n, bool backward = false);
  int failure() const { return failure_; }
  // Bytes read from the file so far.
  std::int64_t bytes_read() const { return read_; }

 private:
  bool fill(std::int64_t from, std::int64_t n);

  int fd_;
  const unsigned char *map_;
  std::int64_t len_;
  ReadBuffer buf_;
  std::int64_t buf_off_ = 0, buf_len_ = 0;
  int failure_ = 0;
  std::int64_t read_ = 0;
};
