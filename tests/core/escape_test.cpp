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

}  // namespace
