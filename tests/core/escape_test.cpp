#include <gtest/gtest.h>

#include <string>

#include "core/escape.h"

namespace {

std::string escape(const std::string &src, std::uint64_t capacity = 1024) {
  std::string dst(capacity, '\x7f');
  tq_json_escape(dst.data(), capacity, src.data(), src.size());
  return dst.c_str();
}

TEST(JsonEscape, Cases) {
  struct Case {
    std::string src;
    std::string want;
  } cases[] = {
      {"a\"b", "a\\\"b"},
      {"back\\slash", "back\\\\slash"},
      {std::string("\x01\x7f", 2), std::string("\\u0001\x7f", 7)},
      {std::string("\x1f\x00\n", 3), "\\u001f\\u0000\\u000a"},
      {"\xc3\xa9\xff", "\xc3\xa9\xff"},
      {"", ""},
  };
  for (const auto &c : cases) EXPECT_EQ(escape(c.src), c.want) << c.src;
}

TEST(JsonEscape, StopsWhenEightBytesOfRoomRemain) {
  EXPECT_EQ(escape(std::string(40, 'a'), 40), std::string(32, 'a'));
  // Each escape still fits whole before the stop rule fires.
  std::string quotes;
  for (int i = 0; i < 16; ++i) quotes += "\\\"";
  EXPECT_EQ(escape(std::string(40, '"'), 40), quotes);
  std::string ctl = escape(std::string(40, '\x01'), 40);
  EXPECT_EQ(ctl.size(), 36u);  // six escapes of six characters
}

// The decoding itself is checked against Python's replacing decoder in
// tests/views/json_text_test.py; here, what the capacity does.
TEST(JsonEscapeUtf8, WorstCaseCapacityHoldsAllAndLessStopsBeforeAWholePiece) {
  struct Case {
    std::string src;
    std::size_t capacity;
    std::string want;
    bool whole;
  } cases[] = {
      {std::string("\x01\x02\x03", 3), 6 * 3 + 1, "\\u0001\\u0002\\u0003", true},
      {"\xff\xfe\xfd", 6 * 3 + 1, "\\ufffd\\ufffd\\ufffd", true},
      {"a\"\xe2\x82\xac", 6 * 5 + 1, "a\\\"\xe2\x82\xac", true},
      {std::string("ab\x01", 3), 8, "ab", false},          // the escape needs 6 + NUL
      {"a\xe2\x82\xac", 4, "a", false},                // a character is never split
      {"\xed\xa0\x80x", 6 * 4 + 1, "\\ufffd\\ufffd\\ufffdx", true},
      {"", 1, "", true},
  };
  for (const auto &c : cases) {
    std::string dst(c.capacity, '\x7f');
    EXPECT_EQ(tq_json_escape_utf8(dst.data(), c.capacity, c.src.data(), c.src.size()), c.whole) << c.src;
    EXPECT_EQ(std::string(dst.c_str()), c.want) << c.src;
  }
}

}  // namespace
