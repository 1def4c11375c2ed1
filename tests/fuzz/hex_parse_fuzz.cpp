// The hex parser against the plain reading of its grammar (and, for short
// texts, a regular expression of it): acceptance, bytes and mask; the plain
// parser's refusals and their messages.
#include <algorithm>
#include <regex>

#include "core/hex_parse.h"
#include "fuzz/fuzz_support.h"
#include "tbhex.h"

// Holds tq_parse_hex and tq_parse_hex_plain to the answer of hex_model for one text. The first
// call must accept exactly what the model accepts and give its bytes and mask; the second must
// also refuse wildcards. Outputs start at marker values, so a refusal by tq_parse_hex that touched
// them shows up, and buffers from accepted texts are freed here.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  const std::string text = fuzz::c_text(fuzz::Bytes(data, data + size));
  const std::optional<fuzz::HexModel> want = fuzz::hex_model(text);
  if (text.size() <= 256) {
    // Kept short: std::regex matches recursively.
    static const std::regex grammar("[\\t ,:]*((\\?\\?|[0-9a-fA-F]{2})[\\t ,:]*)+");
    FUZZ_CHECK(std::regex_match(text, grammar) == want.has_value(), "the grammar and its reading disagree on '%s'",
               text.c_str());
  }

  std::int64_t count = -7;
  unsigned char *bytes = nullptr, *mask = nullptr;
  int rc = tq_parse_hex(text.c_str(), &count, &bytes, &mask);
  FUZZ_CHECK(rc == (want ? 0 : -1), "tq_parse_hex('%s') = %d", text.c_str(), rc);
  if (want) {
    FUZZ_CHECK(count == static_cast<std::int64_t>(want->bytes.size()), "count %lld, want %zu",
               static_cast<long long>(count), want->bytes.size());
    // An accepted text has at least one pair, so the sizes compared are never zero.
    FUZZ_CHECK(std::memcmp(bytes, want->bytes.data(), want->bytes.size()) == 0, "bytes of '%s'", text.c_str());
    FUZZ_CHECK(std::memcmp(mask, want->mask.data(), want->mask.size()) == 0, "mask of '%s'", text.c_str());
    std::free(bytes);
    std::free(mask);
  } else {
    FUZZ_CHECK(count == -7 && bytes == nullptr && mask == nullptr, "a failed parse wrote its outputs");
  }

  unsigned char *plain = nullptr;
  std::int64_t plain_count = -7;
  rc = tq_parse_hex_plain(text.c_str(), &plain_count, &plain);
  const bool wild = want && std::find(want->mask.begin(), want->mask.end(), 0) != want->mask.end();
  FUZZ_CHECK(rc == (want && !wild ? 0 : -1), "tq_parse_hex_plain('%s') = %d", text.c_str(), rc);
  const std::string message = tb_last_error();
  if (rc == 0) {
    FUZZ_CHECK(plain_count == static_cast<std::int64_t>(want->bytes.size()) &&
                   std::memcmp(plain, want->bytes.data(), want->bytes.size()) == 0,
               "plain bytes of '%s'", text.c_str());
    std::free(plain);
  } else if (wild) {
    FUZZ_CHECK(message == "wildcards not allowed in patch bytes", "message '%s'", message.c_str());
  } else {
    // The message holds at most 1023 characters; the prefix takes 19, leaving 1004 for the text.
    FUZZ_CHECK(message == ("invalid hex bytes: " + text).substr(0, 1023), "message '%s'", message.c_str());
  }
  return 0;
}
