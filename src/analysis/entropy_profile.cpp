/*
 * Samples the start of the open file as eight equal, adjacent chunks and reports their average,
 * lowest and highest entropy as JSON, with sixteen byte counts. One reader and one meter serve all
 * the chunks. Each chunk gets its own histogram for its entropy, and these are added up into the
 * counts for the whole sample.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/byte_histogram.h"
#include "core/error.h"
#include "core/fixed_point.h"
#include "core/pass_meter.h"
#include "core/result_buffers.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "core/text_call.h"
#include "tbhex.h"

namespace {

constexpr std::int64_t kChunks = 8;
constexpr std::int64_t kMaxChunk = 2097152;

constexpr char kEmptyText[] =
    "{\"entropy_avg\":0.0,\"entropy_min\":0.0,\"entropy_max\":0.0,"
    "\"buckets\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],\"sampled_bytes\":0}";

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
  // A file of 20 bytes gives chunks of 2, so 16 bytes are sampled and the last 4 left out. Large
  // files stop at 2 MiB a chunk, 16 MiB in all, and files under 8 bytes get chunks of 0.
  std::int64_t chunk = len / kChunks < kMaxChunk ? len / kChunks : kMaxChunk;
  std::uint64_t overall[256] = {};
  // Entropy per byte cannot exceed 8 bits, so the first chunk replaces the 100.0.
  double smallest = 100.0, largest = 0.0, sum = 0.0;
  std::int64_t sampled = 0;
  StretchReader reader(tq_open_file_source(S), 0);
  PassMeter meter(kChunks * chunk, &S.signals);
  if (!meter.reached(0)) {
    tq_pass_failed(kPassStopped, S.path);
    return out;
  }
  for (std::int64_t k = 0; k < kChunks; ++k) {
    ByteHistogram hist;
    if (int failure = tq_histogram_range(reader, k * chunk, (k + 1) * chunk, hist, &meter)) {
      tq_pass_failed(failure, S.path);
      return out;
    }
    double h = 0.0;
    // entropy() requires a total of at least 1, so an empty chunk counts as 0.0.
    if (chunk > 0) h = hist.entropy(chunk);
    for (int v = 0; v < 256; ++v) overall[v] += hist.counts[v];
    if (h < smallest) smallest = h;
    if (h > largest) largest = h;
    sum += h;
    sampled += chunk;
  }
  if (int failure = reader.finish()) {
    tq_pass_failed(failure, S.path);
    return out;
  }

  // A 64-bit count has up to 20 digits; sixteen of them with 15 commas and the NUL fill exactly
  // 336 characters.
  char buckets[16 * 21];
  int used = 0;
  // Entry i is the count of the single value 16 * i, so entry 1 counts the bytes equal to 0x10.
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
