// The hex byte-text parser, with and without wildcards.
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "search/hex_parse.h"
#include "tbhex.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The table-driven tests go through parse(), which copies the parser's two malloc'ed buffers into
// vectors and frees them, or checks that a failure left the outputs alone. The growth test calls
// tq_parse_hex itself because it must inspect the real allocations. The last test covers the
// variant without wildcards, whose reasons for refusal are read from tb_last_error.
struct Parsed {
  int rc;
  Bytes bytes, mask;
};

Parsed parse(const std::string &text) {
  // A count no parse can produce, so an untouched output can be told from a written one.
  std::int64_t count = -7;
  unsigned char *bytes = nullptr, *mask = nullptr;
  Parsed r{tq_parse_hex(text.c_str(), &count, &bytes, &mask), {}, {}};
  if (r.rc == 0) {
    r.bytes.assign(bytes, bytes + count);
    r.mask.assign(mask, mask + count);
    std::free(bytes);
    std::free(mask);
  } else {
    // A failed parse writes no output.
    EXPECT_EQ(count, -7);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(mask, nullptr);
  }
  return r;
}

TEST(HexParse, AcceptsPairsSeparatorsAndWildcards) {
  struct Case {
    const char *text;
    Bytes bytes, mask;
  } cases[] = {
      {"DE AD be ef", {0xDE, 0xAD, 0xBE, 0xEF}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"deadbeef", {0xDE, 0xAD, 0xBE, 0xEF}, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"de:ad,??\tef", {0xDE, 0xAD, 0x00, 0xEF}, {0xFF, 0xFF, 0x00, 0xFF}},
      {" , 7f : ", {0x7F}, {0xFF}},
      {"aF", {0xAF}, {0xFF}},
      {"????", {0x00, 0x00}, {0x00, 0x00}},
      {"::00,,\t\t?? ff  ", {0x00, 0x00, 0xFF}, {0xFF, 0x00, 0xFF}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    Parsed r = parse(c.text);
    ASSERT_EQ(r.rc, 0);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.mask, c.mask);
  }
}

// Separators may stand between pairs but never split one, hence "a bc" and "41 4" fail; line
// breaks are not separators, and half wildcards such as "?a" are refused.
TEST(HexParse, RefusesMalformedText) {
  for (const char *text : {"", " ", " ,:\t", "abc", "a bc", "0x41", "?a", "a?", "?", "???", "41\n42", "41\r42",
                           "4g", "-41", "41.42", "41;42", "\xc3\xa9", "a", "41 4"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(parse(text).rc, -1);
  }
}

TEST(HexParse, GrowsBuffersByDoubling) {
  std::string text;
  // 1025 pairs are one more than 1024, so doubling must reach at least 2048 bytes. Alternating
  // wildcards and a5 shows whether both buffers kept their contents while growing.
  for (int i = 0; i < 1025; ++i) text += (i % 2) ? "a5" : "??";
  std::int64_t count = 0;
  unsigned char *bytes = nullptr, *mask = nullptr;
  ASSERT_EQ(tq_parse_hex(text.c_str(), &count, &bytes, &mask), 0);
  EXPECT_EQ(count, 1025);
  EXPECT_GE(malloc_usable_size(bytes), 2048u);
  EXPECT_GE(malloc_usable_size(mask), 2048u);
  for (int i = 0; i < 1025; ++i) {
    ASSERT_EQ(bytes[i], (i % 2) ? 0xA5 : 0x00);
    ASSERT_EQ(mask[i], (i % 2) ? 0xFF : 0x00);
  }
  std::free(bytes);
  std::free(mask);
}

TEST(HexParsePlain, ReturnsBytesOrReportsWhy) {
  unsigned char *bytes = nullptr;
  std::int64_t count = 0;
  ASSERT_EQ(tq_parse_hex_plain("01 ff:7E", &bytes, &count), 0);
  EXPECT_EQ(Bytes(bytes, bytes + count), (Bytes{0x01, 0xFF, 0x7E}));
  std::free(bytes);

  EXPECT_EQ(tq_parse_hex_plain("zz", &bytes, &count), -1);
  EXPECT_STREQ(tb_last_error(), "invalid hex bytes: zz");
  EXPECT_EQ(tq_parse_hex_plain("", &bytes, &count), -1);
  EXPECT_STREQ(tb_last_error(), "invalid hex bytes: ");
  // The same text is valid for tq_parse_hex, so the refusal here comes from the wildcard alone.
  EXPECT_EQ(tq_parse_hex_plain("de:ad,??\tef", &bytes, &count), -1);
  EXPECT_STREQ(tb_last_error(), "wildcards not allowed in patch bytes");

  std::string long_text(3000, 'q');
  EXPECT_EQ(tq_parse_hex_plain(long_text.c_str(), &bytes, &count), -1);
  // The prefix takes 19 characters, so 1004 of the 3000 letters remain in the message.
  EXPECT_EQ(std::string(tb_last_error()), ("invalid hex bytes: " + long_text).substr(0, 1023));
}

}  // namespace
