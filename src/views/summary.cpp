#include "views/summary.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "core/error.h"
#include "core/escape.h"
#include "core/fixed_point.h"
#include "core/logical.h"
#include "core/result_buffers.h"
#include "core/state.h"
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
  // Four interleaved histograms keep runs of one value from serializing on a
  // single counter.
  std::uint64_t counts[4][256] = {};
  std::int64_t i = 0;
  for (; i + 4 <= length; i += 4) {
    ++counts[0][bytes[i]];
    ++counts[1][bytes[i + 1]];
    ++counts[2][bytes[i + 2]];
    ++counts[3][bytes[i + 3]];
  }
  for (; i < length; ++i) ++counts[0][bytes[i]];
  double h = 0.0;
  for (int v = 0; v < 256; ++v) {
    std::uint64_t c = counts[0][v] + counts[1][v] + counts[2][v] + counts[3][v];
    if (c == 0) continue;
    double p = static_cast<double>(c) / static_cast<double>(length);
    h -= std::log2(p) * p;
  }
  return h;
}

extern "C" const char *tbf_info_json(tb_file *f) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::info);
  if (call.stop != nullptr) return call.stop;
  const FileState &S = *call.file;
  char *const out = call.out;
  double entropy = 0.0;
  if (S.map_len > 0) {
    std::int64_t block = S.map_len < kSampleBlock ? S.map_len : kSampleBlock;
    if (tq_check_mapped(S, S.map_len > 2 * block ? S.map_len : block) != 0) return out;
    entropy = tq_entropy_of(S.map, block);
    if (S.map_len > 2 * block) {
      double tail = tq_entropy_of(S.map + (S.map_len - block), block);
      entropy = (tail + entropy) * 0.5;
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
