#include "views/summary.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/byte_histogram.h"
#include "core/error.h"
#include "core/escape.h"
#include "core/fixed_point.h"
#include "core/logical.h"
#include "core/result_buffers.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "core/text_call.h"
#include "tbhex.h"

namespace {
constexpr std::int64_t kSampleBlock = 1048576;
// Paths of this many bytes or more are named "(path too long)".
constexpr std::size_t kPathLimit = 1024;
// Room for the longest path below the limit escaped whole, at the most
// characters a byte can take.
constexpr std::size_t kNameCapacity = kJsonEscapeUtf8PerByte * (kPathLimit - 1) + 1;
static_assert(kNameCapacity + 160 <= kInfoOutSize, "the summary's fields after the longest name fit");
}  // namespace

double tq_entropy_of(const unsigned char *bytes, std::int64_t length) {
  ByteHistogram h;
  h.add(bytes, length);
  return h.entropy(length);
}

namespace {

// The entropy of the open file's bytes [from, from + n) (n >= 1), read
// through its descriptor with its holes counted unread; -1 with the message
// when the file no longer holds them.
double entropy_of_range(const FileState &S, StretchReader &reader, std::int64_t from, std::int64_t n,
                        PassMeter &meter) {
  ByteHistogram h;
  if (int failure = tq_histogram_range(reader, from, from + n, h, &meter)) return tq_pass_failed(failure, S.path);
  return h.entropy(n);
}

}  // namespace

extern "C" const char *tbf_info_json(tb_file *f) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::info);
  if (call.stop != nullptr) return call.stop;
  const FileState &S = *call.file;
  char *const out = call.out;
  double entropy = 0.0;
  if (S.map_len > 0) {
    std::int64_t block = S.map_len < kSampleBlock ? S.map_len : kSampleBlock;
    const bool both_ends = S.map_len > 2 * block;
    PassMeter meter(both_ends ? 2 * block : block, &S.signals);
    if (!meter.reached(0)) {
      tq_pass_failed(kPassStopped, S.path);
      return out;
    }
    StretchReader reader(tq_open_file_source(S), 0);
    entropy = entropy_of_range(S, reader, 0, block, meter);
    if (entropy < 0) return out;
    if (both_ends) {
      meter.carry(block);
      double tail = entropy_of_range(S, reader, S.map_len - block, block, meter);
      if (tail < 0) return out;
      entropy = (tail + entropy) * 0.5;
    }
    if (int failure = reader.finish()) {
      tq_pass_failed(failure, S.path);
      return out;
    }
  }
  // Deletion lengths may reach INT64_MAX; the sum saturates instead of wrapping.
  const __int128 sum = S.journal.staged_bytes();
  const std::int64_t staged = sum > INT64_MAX ? INT64_MAX : static_cast<std::int64_t>(sum);

  char name[kNameCapacity];
  std::size_t path_len = std::strlen(S.path);
  if (path_len >= kPathLimit) {
    tq_err("path too long to JSON-escape");
    std::snprintf(name, sizeof name, "%s", "(path too long)");
  } else {
    // Sized for the worst case, so never cut.
    tq_json_escape_utf8(name, sizeof name, S.path, path_len);
  }
  char entropy_text[kFixed4Size];
  tq_format_fixed4(entropy_text, entropy);
  std::snprintf(out, kInfoOutSize,
                "{\"name\":\"%s\",\"size\":%lld,\"is_rw\":%d,\"entropy_avg\":%s,\"modified\":%d,"
                "\"staged_bytes\":%lld}",
                name, static_cast<long long>(tq_logical_size(S)), S.is_rw ? 1 : 0, entropy_text,
                S.journal.n_edits() > 0 || S.kept != nullptr ? 1 : 0, static_cast<long long>(staged));
  return out;
}

extern "C" const char *tb_info_json(void) noexcept { return tbf_info_json(tq_default_file()); }
