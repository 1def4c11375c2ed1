#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/fixed_point.h"
#include "core/result_buffers.h"
#include "core/state.h"
#include "core/text_call.h"
#include "tbhex.h"

namespace {


constexpr std::int64_t kChunks = 8;
constexpr std::int64_t kMaxChunk = 2097152;

constexpr char kEmptyText[] =
    "{\"entropy_avg\":0.0,\"entropy_min\":0.0,\"entropy_max\":0.0,"
    "\"buckets\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],\"sampled_bytes\":0}";

// Four interleaved tables, so that a run of one byte value does not make
// every increment wait for the previous one. A chunk holds at most 2 MiB, so
// 32-bit counters cannot overflow.
struct ChunkHistogram {
  std::uint32_t t[4][256];

  void count(const unsigned char *p, std::int64_t n) {
    std::memset(t, 0, sizeof t);
    std::int64_t i = 0;
    for (; i + 16 <= n; i += 16) {
      std::uint64_t w0, w1;
      std::memcpy(&w0, p + i, 8);
      std::memcpy(&w1, p + i + 8, 8);
      for (int s = 0; s < 64; s += 16) {
        ++t[0][(w0 >> s) & 0xff];
        ++t[1][(w0 >> (s + 8)) & 0xff];
        ++t[2][(w1 >> s) & 0xff];
        ++t[3][(w1 >> (s + 8)) & 0xff];
      }
    }
    for (; i < n; ++i) ++t[0][p[i]];
  }

  std::uint64_t operator[](int v) const {
    return std::uint64_t{t[0][v]} + t[1][v] + t[2][v] + t[3][v];
  }
};

}  // namespace

extern "C" const char *tbf_entropy_json(tb_file *f) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::entropy);
  if (call.stop != nullptr) return call.stop;
  const FileState &S = *call.file;
  char *const out = call.out;
  std::int64_t len = S.map_len;
  if (len == 0) {
    static_assert(sizeof kEmptyText <= kEntropyOutSize);
    std::memcpy(out, kEmptyText, sizeof kEmptyText);
    return out;
  }
  std::int64_t chunk = len / kChunks < kMaxChunk ? len / kChunks : kMaxChunk;
  if (tq_check_mapped(S, kChunks * chunk) != 0) return out;

  std::uint64_t overall[256] = {};
  double smallest = 100.0, largest = 0.0, sum = 0.0;
  std::int64_t sampled = 0;
  ChunkHistogram hist;
  for (std::int64_t k = 0; k < kChunks; ++k) {
    hist.count(S.map + k * chunk, chunk);
    double h = 0.0;
    for (int v = 0; v < 256; ++v) {
      std::uint64_t n = hist[v];
      if (n == 0) continue;
      double p = static_cast<double>(n) / static_cast<double>(chunk);
      h -= std::log2(p) * p;
      overall[v] += n;
    }
    if (h < smallest) smallest = h;
    if (h > largest) largest = h;
    sum += h;
    sampled += chunk;
  }

  char buckets[16 * 21];
  int used = 0;
  for (int i = 0; i < 16; ++i)
    used += std::snprintf(buckets + used, sizeof buckets - static_cast<std::size_t>(used),
                          i == 0 ? "%llu" : ",%llu", static_cast<unsigned long long>(overall[16 * i]));
  char avg[kFixed4Size], low[kFixed4Size], high[kFixed4Size];
  tq_format_fixed4(avg, sum / 8.0);
  tq_format_fixed4(low, smallest);
  tq_format_fixed4(high, largest);
  std::snprintf(out, kEntropyOutSize,
                "{\"entropy_avg\":%s,\"entropy_min\":%s,\"entropy_max\":%s,"
                "\"buckets\":[%s],\"sampled_bytes\":%lld}",
                avg, low, high, buckets, static_cast<long long>(sampled));
  return out;
}

extern "C" const char *tb_entropy_json(void) noexcept { return tbf_entropy_json(tq_default_file()); }
