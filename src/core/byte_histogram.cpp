#include "core/byte_histogram.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/pass_meter.h"
#include "core/stretch_reader.h"

void ByteHistogram::add(const unsigned char *p, std::int64_t n) {
  // Eight tables, one per byte of a word, so that a run of one value does not
  // make every increment wait for the one before; 32-bit counters keep them
  // in 8 KiB, emptied into the 64-bit counts before they can overflow.
  constexpr std::int64_t kBlock = std::int64_t{1} << 30;
  std::uint32_t t[8][256];
  while (n > 0) {
    const std::int64_t m = std::min(n, kBlock);
    std::memset(t, 0, sizeof t);
    std::int64_t i = 0;
    for (; i + 8 <= m; i += 8) {
      std::uint64_t w;
      std::memcpy(&w, p + i, 8);
      ++t[0][w & 0xff];
      ++t[1][(w >> 8) & 0xff];
      ++t[2][(w >> 16) & 0xff];
      ++t[3][(w >> 24) & 0xff];
      ++t[4][(w >> 32) & 0xff];
      ++t[5][(w >> 40) & 0xff];
      ++t[6][(w >> 48) & 0xff];
      ++t[7][w >> 56];
    }
    for (; i < m; ++i) ++t[0][p[i]];
    for (int v = 0; v < 256; ++v) {
      std::uint64_t sum = 0;
      for (const auto &table : t) sum += table[v];
      counts[v] += sum;
    }
    p += m;
    n -= m;
  }
}

double ByteHistogram::entropy(std::int64_t total) const {
  double h = 0.0;
  for (int v = 0; v < 256; ++v) {
    if (counts[v] == 0) continue;
    const double p = static_cast<double>(counts[v]) / static_cast<double>(total);
    h -= std::log2(p) * p;
  }
  return h;
}

int tq_histogram_range(StretchReader &reader, std::int64_t from, std::int64_t to, ByteHistogram &h,
                       PassMeter *meter) {
  for (std::int64_t off = from; off < to;) {
    const Stretch s = reader.read(off, 0, true);
    if (s.len == 0) return reader.failure();
    const std::int64_t n = std::min(s.len, to - off);
    if (s.hole)
      h.add_zeros(n);
    else
      h.add(s.bytes, n);
    off += n;
    if (meter != nullptr && !meter->reached(off - from)) return kPassStopped;
  }
  return 0;
}
