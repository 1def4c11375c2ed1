// Counting byte values: the one kernel behind the summary's entropy, the
// entropy profile and any histogram of a file's bytes.
#pragma once

#include <cstdint>

class PassMeter;
class StretchReader;

struct ByteHistogram {
  std::uint64_t counts[256] = {};

  // Counts the n bytes at p.
  void add(const unsigned char *p, std::int64_t n);
  // Counts n bytes of 00 (a hole) without reading them.
  void add_zeros(std::int64_t n) { counts[0] += static_cast<std::uint64_t>(n); }
  // Shannon entropy in bits per byte of `total` counted bytes (total >= 1),
  // summed over the values in ascending order.
  double entropy(std::int64_t total) const;
};

// Adds the bytes [from, to) of the file that `reader` reads to `h`, a
// hole's zeros without reading them, stretch by stretch; `meter`, when not
// null, hears of each stretch done (counted from `from`). 0, or the reader's
// failure (or kPassStopped).
int tq_histogram_range(StretchReader &reader, std::int64_t from, std::int64_t to, ByteHistogram &h,
                       PassMeter *meter = nullptr);
