// The whole file's byte histogram and its entropy, in one pass through the
// histogram kernel that the summary and the profile use.
#include <cstdio>

#include "core/byte_histogram.h"
#include "core/error.h"
#include "core/fixed_point.h"
#include "core/pass_meter.h"
#include "core/result_buffers.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "core/text_call.h"
#include "tbhex.h"

// Counts the file over its mapped length and writes the size, the entropy and all 256 counts into
// one buffer. Nothing is formatted until the whole pass has succeeded, so a failure never yields
// partial figures.
extern "C" const char *tbf_histogram_json(tb_file *f) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::histogram);
  if (call.stop != nullptr) return call.stop;
  const FileState &S = *call.file;
  char *const out = call.out;
  PassMeter meter(S.map_len, &S.signals);
  if (!meter.reached(0)) {
    tq_pass_failed(kPassStopped, S.path);
    return out;
  }
  ByteHistogram h;
  StretchReader reader(tq_open_file_source(S), 0);
  int failure = tq_histogram_range(reader, 0, S.map_len, h, &meter);
  // Asked only after a successful count, so that an earlier failure is the one reported.
  if (failure == 0) failure = reader.finish();
  if (failure != 0) {
    tq_pass_failed(failure, S.path);
    return out;
  }
  char entropy[kFixed4Size];
  // entropy() needs at least one counted byte, so an empty file is given 0.0 here.
  tq_format_fixed4(entropy, S.map_len > 0 ? h.entropy(S.map_len) : 0.0);
  int n = std::snprintf(out, kHistogramOutSize, "{\"size\":%lld,\"entropy\":%s,\"counts\":[",
                        static_cast<long long>(S.map_len), entropy);
  // Zero counts are written too, so an entry's position is its byte value. n is where the next
  // piece goes, which relies on the buffer holding the longest possible text.
  for (int v = 0; v < 256; ++v)
    n += std::snprintf(out + n, kHistogramOutSize - static_cast<std::size_t>(n), v == 0 ? "%llu" : ",%llu",
                       static_cast<unsigned long long>(h.counts[v]));
  std::snprintf(out + n, kHistogramOutSize - static_cast<std::size_t>(n), "]}");
  return out;
}

extern "C" const char *tb_histogram_json(void) noexcept { return tbf_histogram_json(tq_default_file()); }
