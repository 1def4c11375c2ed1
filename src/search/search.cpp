/*
 * Runs a search for the C interface: it checks the request, turns the text into pattern and mask
 * bytes, scans the open file and publishes the result in the file's match table. tq_begin_search
 * does everything that comes before scanning, and tbf_search scans into the table it returns. The
 * counts are zeroed before the pattern is built and set again only after a scan that succeeds, so
 * a failed one reports no matches.
 */
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <new>

#include "core/error.h"
#include "core/hex_parse.h"
#include "core/state.h"
#include "core/stretch_reader.h"
#include "search/match_table.h"
#include "search/scan.h"
#include "search/utf16_text.h"
#include "tbhex.h"

namespace {

// Builds the pattern of `mode` into the table's search_pat / search_mask; on
// failure sets the message and leaves the stored pattern as it was.
int build_pattern(MatchTable &t, const char *mode, const char *pattern) {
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
    // Tested before the copies, so a refusal leaves the stored pattern intact; from here both
    // parsed buffers are freed on either way out.
    if (count > kMaxPattern) {
      std::free(bytes);
      std::free(mask);
      tq_err("hex pattern too long");
      return -1;
    }
    std::memcpy(t.search_pat, bytes, static_cast<std::size_t>(count));
    std::memcpy(t.search_mask, mask, static_cast<std::size_t>(count));
    std::free(bytes);
    std::free(mask);
    t.search_patlen = count;
    return 0;
  }
  const std::int64_t text_len = static_cast<std::int64_t>(std::strlen(pattern));
  const auto *text = reinterpret_cast<const unsigned char *>(pattern);
  if (std::strcmp(mode, "ascii") == 0) {
    if (text_len == 0 || text_len > kMaxPattern) {
      tq_err("empty or too-long ascii pattern");
      return -1;
    }
    std::memcpy(t.search_pat, text, static_cast<std::size_t>(text_len));
    std::memset(t.search_mask, 0xFF, static_cast<std::size_t>(text_len));
    t.search_patlen = text_len;
    return 0;
  }
  if (std::strcmp(mode, "utf16") == 0) {
    // The limit applies to the input bytes before conversion: with kMaxPattern at 4096, 2048 text
    // bytes pass and 2049 are refused.
    if (text_len == 0 || 2 * text_len > kMaxPattern) {
      tq_err("empty or too-long utf16 pattern");
      return -1;
    }
    // Never longer than two bytes per text byte, so it fits.
    t.search_patlen = tq_utf16le(text, text_len, t.search_pat);
    std::memset(t.search_mask, 0xFF, static_cast<std::size_t>(t.search_patlen));
    return 0;
  }
  tq_err("unknown search mode: %s (use hex|ascii|utf16)", mode);
  return -1;
}

}  // namespace

MatchTable *tq_begin_search(FileState &S, const char *mode, const char *pattern) {
  if (!S.is_open) {
    tq_err("no file open");
    return nullptr;
  }
  if (mode == nullptr || pattern == nullptr) {
    tq_err("NULL mode/pattern");
    return nullptr;
  }
  if (!S.matches) {
    // The allocation must not throw, because tbf_search is noexcept and an escaping exception
    // would end the process. The table stays with the file state and is reused by later searches.
    S.matches.reset(new (std::nothrow) MatchTable);
    if (!S.matches) {
      tq_err("out of memory");
      return nullptr;
    }
  }
  MatchTable &t = *S.matches;
  // Cleared before the pattern is built: a bad pattern leaves an empty result, whereas the checks
  // above return with the earlier result untouched.
  t.n_matches = 0;
  t.n_total = 0;
  t.match_cursor = 0;
  t.logical = false;
  if (build_pattern(t, mode, pattern) != 0) return nullptr;
  return &t;
}

extern "C" int tbf_search(tb_file *f, const char *mode, const char *pattern, int64_t start) noexcept {
  FileState &S = tq_state(f);
  MatchTable *found = tq_begin_search(S, mode, pattern);
  if (found == nullptr) return -1;
  MatchTable &t = *found;
  // The candidate positions the scan looks at.
  PassMeter meter(std::max<std::int64_t>(0, S.map_len - t.search_patlen + 1 - std::max<std::int64_t>(start, 0)),
                  &S.signals);
  // Asked before any byte is read, even for an empty file. The meter's total is the candidate
  // count: 100 bytes, a pattern of 4 and start 10 give 100 - 4 + 1 - 10 = 87.
  if (!meter.reached(0)) return tq_pass_failed(kPassStopped, S.path);
  if (S.map_len == 0) return 0;

  // The sink writes offsets straight into the table, but they count only once n_matches is set
  // below. Past kMaxStoredMatches only the total grows.
  ScanSink sink{t.matches, kMaxStoredMatches};
  if (int failure = tq_scan_file(tq_open_file_source(S), t.search_pat, t.search_mask, t.search_patlen, start, sink,
                                 ScanPath::best, &meter))
    return tq_pass_failed(failure, S.path);
  t.n_matches = sink.stored;
  t.n_total = sink.total;
  return 0;
}

extern "C" int tb_search(const char *mode, const char *pattern, int64_t start) noexcept {
  return tbf_search(tq_default_file(), mode, pattern, start);
}
