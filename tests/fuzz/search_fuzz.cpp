// The search against the plain scan: the file, the mode, the pattern and the
// start come from the input. Every scan path runs on the pattern the mode
// makes (with a small table, so that storing stops early), then tb_search on
// the same bytes as a file: result, message, count, truncation, offsets and
// the first match's context.
#include <algorithm>

#include "fuzz/fuzz_support.h"
#include "search/scan.h"
#include "support/reference_scan.h"
#include "tbhex.h"

namespace {

// model_pattern predicts what a search must make of a mode and text: either bytes with a mask, or
// the exact error message. The entry point cuts the fuzz input into parameters and a repeated
// haystack, and runs the reference scan once. Each direct scan is held against a copy of that
// result cut to a small table, while the C API is held against the uncut one. A refused pattern
// skips the direct scans and ends once its message and zero count are checked.
struct Pattern {
  fuzz::Bytes bytes, mask;
  std::string error;  // the message tb_search must give, "" when accepted
};

Pattern model_pattern(const std::string &mode, const std::string &text) {
  Pattern p;
  const std::size_t max = static_cast<std::size_t>(kMaxPattern);
  if (mode == "hex") {
    auto m = fuzz::hex_model(text);
    if (!m) p.error = "invalid hex pattern: " + text;
    else if (m->bytes.size() > max) p.error = "hex pattern too long";
    else p.bytes = m->bytes, p.mask = m->mask;
  } else if (mode == "ascii") {
    if (text.empty() || text.size() > max) p.error = "empty or too-long ascii pattern";
    else p.bytes.assign(text.begin(), text.end()), p.mask.assign(text.size(), 0xFF);
  } else if (mode == "utf16") {
    // The limit is tested on twice the text's byte length, before conversion, so a two-byte UTF-8
    // character counts as four bytes although it converts to two.
    if (text.empty() || 2 * text.size() > max) p.error = "empty or too-long utf16 pattern";
    else p.bytes = fuzz::utf16_model(fuzz::Bytes(text.begin(), text.end())), p.mask.assign(p.bytes.size(), 0xFF);
  } else {
    p.error = "unknown search mode: " + mode + " (use hex|ascii|utf16)";
  }
  // The text can run to thousands of bytes and is quoted in some messages, so the comparison
  // covers only the first 1023 characters.
  p.error = p.error.substr(0, 1023);
  return p;
}

// Indexed by the numeric value of ScanPath, so the order must follow the enumerators.
const char *const kPathNames[] = {"best", "portable", "avx2", "two_way"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  fuzz::Reader in(data, size);
  // Modes are matched exactly, so the last four entries, such as "HEX" and "ascii " with its
  // trailing space, must be refused.
  static const char *const kModes[] = {"hex", "ascii", "utf16", "hex", "HEX", "", "utf-16", "ascii "};
  const std::string mode = kModes[in.byte() % 8];
  // Going through int16_t gives starts from -32768 to 32767, which covers negative ones and ones
  // past the end.
  const std::int64_t start = static_cast<std::int16_t>(in.u16());
  const std::int64_t capacity = 1 + in.byte() % 32;
  const int repeat = 1 + in.byte() % 16;
  const std::string text = fuzz::c_text(in.bytes(in.u16() % 10000));
  const fuzz::Bytes piece = in.rest();
  fuzz::Bytes hay;
  for (int k = 0; k < repeat; ++k) hay.insert(hay.end(), piece.begin(), piece.end());

  const Pattern pat = model_pattern(mode, text);
  // The plain scan costs the file's length times the pattern's at worst.
  if (!pat.bytes.empty()) hay.resize(std::min(hay.size(), std::max<std::size_t>(10000000 / pat.bytes.size(), 64)));
  tbtest::ScanResult full;  // with the engine's table of 10000
  if (pat.error.empty()) {
    full = tbtest::reference_scan(hay, pat.bytes, pat.mask, start, 10000);
    tbtest::ScanResult want = full;
    // Only the offsets are cut; total still counts each match. With 50 matches and a capacity of
    // 8, a path must store 8 offsets and report 50.
    if (static_cast<std::int64_t>(want.offsets.size()) > capacity) want.offsets.resize(static_cast<std::size_t>(capacity));
    for (ScanPath path : {ScanPath::best, ScanPath::portable, ScanPath::avx2, ScanPath::two_way}) {
      // The extra slot holds -1, which is no valid offset, so a store one past the capacity shows.
      std::vector<std::int64_t> offsets(static_cast<std::size_t>(capacity) + 1, -1);
      ScanSink sink{offsets.data(), capacity};
      tq_scan(hay.empty() ? nullptr : hay.data(), static_cast<std::int64_t>(hay.size()), pat.bytes.data(),
              pat.mask.data(), static_cast<std::int64_t>(pat.bytes.size()), start, sink, path);
      FUZZ_CHECK(offsets.back() == -1, "path %s stored past the table", kPathNames[static_cast<int>(path)]);
      offsets.resize(static_cast<std::size_t>(sink.stored));
      FUZZ_CHECK(sink.total == want.total && offsets == want.offsets,
                 "path %s: total %lld stored %lld, want total %lld stored %zu", kPathNames[static_cast<int>(path)],
                 static_cast<long long>(sink.total), static_cast<long long>(sink.stored),
                 static_cast<long long>(want.total), want.offsets.size());
    }
  }

  fuzz::MemFile file(hay);
  FUZZ_CHECK(tb_open(file.path()) == 0, "open: %s", tb_last_error());
  const int rc = tb_search(mode.c_str(), text.c_str(), start);
  // Copied right after the search, so the checks below compare this search's message whatever
  // later calls do.
  const std::string message = tb_last_error();
  FUZZ_CHECK(rc == (pat.error.empty() ? 0 : -1), "tb_search = %d (%s)", rc, message.c_str());
  if (!pat.error.empty()) {
    FUZZ_CHECK(message == pat.error, "message '%s', want '%s'", message.c_str(), pat.error.c_str());
    FUZZ_CHECK(tb_search_count() == 0, "a refused search left matches");
    return 0;
  }
  const tbtest::ScanResult &want = full;
  FUZZ_CHECK(tb_search_count() == static_cast<int>(want.offsets.size()), "count %d, want %zu", tb_search_count(),
             want.offsets.size());
  // Exactly 10000 matches fill the table without truncation; the 10001st sets the flag.
  FUZZ_CHECK(tb_search_truncated() == (want.total > 10000 ? 1 : 0), "truncated");
  for (std::int64_t want_offset : want.offsets) {
    std::int64_t got = tb_search_next();
    FUZZ_CHECK(got == want_offset, "next %lld, want %lld", static_cast<long long>(got),
               static_cast<long long>(want_offset));
  }
  FUZZ_CHECK(tb_search_next() == -1, "more matches than the plain scan");
  FUZZ_CHECK(tb_search_last() == (want.offsets.empty() ? -1 : want.offsets.back()), "last");
  if (!want.offsets.empty()) {
    const std::int64_t m = want.offsets[0], n = static_cast<std::int64_t>(hay.size());
    const std::int64_t lo = std::max<std::int64_t>(m - 16, 0);
    // The context spans 16 bytes either side of the match, clipped to the file and to 128 bytes in
    // all. A 4-byte match at 100 gives 84 to 120; a 200-byte one at 5 gives 0 to 128 in a large
    // enough file.
    const std::int64_t hi = std::min<std::int64_t>({m + static_cast<std::int64_t>(pat.bytes.size()) + 16, n, lo + 128});
    FUZZ_CHECK(tb_search_field(0, "context_hex") == fuzz::hex(hay.data() + lo, static_cast<std::size_t>(hi - lo)),
               "context_hex of the first match");
  }
  return 0;
}
