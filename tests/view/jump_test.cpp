// What each jump typed at the prompt means.
#include <gtest/gtest.h>

#include <cstdint>

#include "jump.h"

namespace {

// Each row pairs typed text with the cursor and file size it is parsed against and the expected
// outcome, and one loop runs every row through parse_jump. Signed forms count from the cursor, end
// and percent forms from the size. In refused rows target is only filler.
struct Case {
  const char *text;
  int64_t cursor, size;
  bool ok;
  int64_t target;
};

TEST(ParseJump, Table) {
  const int64_t g64 = int64_t{64} << 30;
  // Plain end means the last byte, 999 of 1000, while end-N subtracts from the size, so end-0x10
  // is 1000 - 16 = 984. A relative jump past INT64_MAX saturates, but an absolute number that
  // overflows is refused: 8589934591G is 2^63 - 2^30 and fits, one more G is 2^63.
  const Case cases[] = {
      {"0x1230", 0, 10000, true, 0x1230},
      {"4656", 0, 10000, true, 4656},
      {" 0X1a ", 0, 100, true, 26},
      {"+16", 100, 1000, true, 116},
      {"-0x10", 100, 1000, true, 84},
      {"-200", 100, 1000, true, -100},   // clamped by the caller
      {"end-1", 0, 1000, true, 999},
      {"end-0x10", 0, 1000, true, 984},
      {"end", 0, 1000, true, 999},
      {"50%", 0, g64, true, g64 / 2},
      {"100%", 0, 1000, true, 1000},
      {"0%", 5, 1000, true, 0},
      {"33%", 0, INT64_MAX, true, static_cast<int64_t>(static_cast<__int128>(INT64_MAX) * 33 / 100)},
      {"+9223372036854775807", 5, 10, true, INT64_MAX},  // saturates
      {"9223372036854775807", 0, 10, true, INT64_MAX},
      {"9223372036854775808", 0, 10, false, 0},
      {"101%", 0, 1000, false, 0},
      {"%", 0, 1000, false, 0},
      {"0x", 0, 1000, false, 0},
      {"12ab", 0, 1000, false, 0},
      {"end+1", 0, 1000, false, 0},
      {"", 0, 1000, false, 0},
      {"+", 0, 1000, false, 0},
      // The tool's size suffixes, wherever a number goes.
      {"4k", 0, g64, true, 4096},
      {"0x10M", 0, g64, true, int64_t{16} << 20},
      {"2G", 0, g64, true, int64_t{2} << 30},
      {"+1K", 10, g64, true, 1034},
      {"end-1m", 0, g64, true, g64 - (1 << 20)},
      {"8589934591G", 0, 10, true, int64_t{8589934591} << 30},
      {"8589934592G", 0, 10, false, 0},
      {"k", 0, 1000, false, 0},
      {"0xk", 0, 1000, false, 0},
      {"1kb", 0, 1000, false, 0},
      {"1.5M", 0, 1000, false, 0},
  };
  for (const Case &c : cases) {
    // No row expects this value, so a successful parse that leaves target unwritten fails.
    int64_t target = -12345;
    std::string error;
    bool ok = tbview::parse_jump(c.text, c.cursor, c.size, &target, &error);
    EXPECT_EQ(ok, c.ok) << c.text;
    if (ok && c.ok) {
      EXPECT_EQ(target, c.target) << c.text;
    }
    if (!ok) {
      EXPECT_FALSE(error.empty()) << c.text;
    }
  }
}

}  // namespace
