#include <cstdlib>
#include <cstring>

#include "core/error.h"
#include "core/hex_parse.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "search/match_table.h"
#include "search/scan.h"
#include "search/utf16_text.h"
#include "tbhex.h"

namespace {

// Builds the pattern of `mode` into s_search_pat / s_search_mask; on failure
// sets the message and leaves the stored pattern as it was.
int build_pattern(const char *mode, const char *pattern) {
  if (std::strcmp(mode, "hex") == 0) {
    std::int64_t count = 0;
    unsigned char *bytes = nullptr, *mask = nullptr;
    if (int rc = tq_parse_hex(pattern, &count, &bytes, &mask); rc != 0) {
      if (rc == kHexOutOfMemory)
        tq_err("out of memory");
      else
        tq_err("invalid hex pattern: %s", pattern);
      return -1;
    }
    if (count > kMaxPattern) {
      std::free(bytes);
      std::free(mask);
      tq_err("hex pattern too long");
      return -1;
    }
    std::memcpy(s_search_pat, bytes, static_cast<std::size_t>(count));
    std::memcpy(s_search_mask, mask, static_cast<std::size_t>(count));
    std::free(bytes);
    std::free(mask);
    s_search_patlen = count;
    return 0;
  }
  const std::int64_t text_len = static_cast<std::int64_t>(std::strlen(pattern));
  const auto *text = reinterpret_cast<const unsigned char *>(pattern);
  if (std::strcmp(mode, "ascii") == 0) {
    if (text_len == 0 || text_len > kMaxPattern) {
      tq_err("empty or too-long ascii pattern");
      return -1;
    }
    std::memcpy(s_search_pat, text, static_cast<std::size_t>(text_len));
    std::memset(s_search_mask, 0xFF, static_cast<std::size_t>(text_len));
    s_search_patlen = text_len;
    return 0;
  }
  if (std::strcmp(mode, "utf16") == 0) {
    if (text_len == 0 || 2 * text_len > kMaxPattern) {
      tq_err("empty or too-long utf16 pattern");
      return -1;
    }
    // Never longer than two bytes per text byte, so it fits.
    s_search_patlen = tq_utf16le(text, text_len, s_search_pat);
    std::memset(s_search_mask, 0xFF, static_cast<std::size_t>(s_search_patlen));
    return 0;
  }
  tq_err("unknown search mode: %s (use hex|ascii|utf16)", mode);
  return -1;
}

}  // namespace

extern "C" int tb_search(const char *mode, const char *pattern, int64_t start) noexcept {
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  if (mode == nullptr || pattern == nullptr) {
    tq_err("NULL mode/pattern");
    return -1;
  }
  s_n_matches = 0;
  s_n_total = 0;
  s_match_cursor = 0;
  if (build_pattern(mode, pattern) != 0) return -1;
  if (S.map_len == 0) return 0;

  ScanSink sink{s_matches, kMaxStoredMatches};
  if (int failure = tq_scan_file(tq_open_file_source(), s_search_pat, s_search_mask, s_search_patlen, start, sink))
    return tq_pass_failed(failure, S.path);
  s_n_matches = sink.stored;
  s_n_total = sink.total;
  return 0;
}
