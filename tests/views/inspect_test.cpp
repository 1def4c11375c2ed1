// tb_inspect_json through the exported functions: the refusals, the keys and
// their order, the nulls near the end, and that it reads the logical file.
// The values themselves are checked against Python's struct, datetime and uuid
// in inspect_values_test.py.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;

// KeysInOrder walks this list and wants each key to lie past the one before it, so the order here
// is part of what is tested. Lookups include both quotes and the colon, which keeps int8 from
// matching inside uint8.
const std::vector<std::string> kKeys = {
    "offset",     "available",  "int8",       "uint8",      "int16_le",  "int16_be",  "uint16_le",
    "uint16_be",  "int32_le",   "int32_be",   "uint32_le",  "uint32_be", "int64_le",  "int64_be",
    "uint64_le",  "uint64_be",  "float32_le", "float32_be", "float64_le", "float64_be", "binary",
    "utf8",       "utf16le",    "unix32_le",  "unix64_le",  "guid"};

// The text after "key": up to the next top-level comma or the closing brace.
std::string value_of(const std::string &json, const std::string &key) {
  std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "<missing>";
  // The 3 is the two quotes and the colon, so the value has to start right behind the colon with
  // no space.
  at += key.size() + 3;
  bool quoted = false;
  std::size_t end = at;
  for (; end < json.size(); ++end) {
    // An escaped character is stepped over, or the escaped quote in "\"" would count as the
    // closing one and the value would end too late.
    if (json[end] == '\\') {
      ++end;
      continue;
    }
    if (json[end] == '"') quoted = !quoted;
    if (!quoted && (json[end] == ',' || json[end] == '}')) break;
  }
  // A string value keeps its quotes, so the text "null" could not be taken for a bare null.
  return json.substr(at, end - at);
}

class Inspect : public ::testing::Test {
 protected:
  void TearDown() override { tb_close(); }
  tbtest::TempDir dir;
};

TEST_F(Inspect, RefusalsGiveTheEmptyText) {
  tb_close();
  EXPECT_STREQ(tb_inspect_json(0), "");
  EXPECT_STREQ(tb_last_error(), "no file open");
  // With no file open a negative offset still reports the missing file, which fixes the order of
  // the two checks.
  EXPECT_STREQ(tb_inspect_json(-1), "");
  EXPECT_STREQ(tb_last_error(), "no file open");
  ASSERT_EQ(tb_open(dir.write("f", std::string("abc")).c_str()), 0);
  for (std::int64_t off : {std::int64_t{-1}, INT64_MIN}) {
    EXPECT_STREQ(tb_inspect_json(off), "");
    EXPECT_STREQ(tb_last_error(), "negative offset");
  }
}

// Twenty bytes are enough to show the cap: at offset 0 all 20 remain, yet available must say 16.
TEST_F(Inspect, KeysInOrderAndNullsWhereTooFewBytesRemain) {
  Bytes b = tbtest::random_bytes(20, 4);
  ASSERT_EQ(tb_open(dir.write("f", b).c_str()), 0);
  // Minimum bytes each key needs (0: always present).
  const std::vector<std::pair<std::string, int>> need = {
      {"int8", 1},       {"uint8", 1},      {"int16_le", 2},   {"uint16_be", 2},  {"int32_be", 4},
      {"uint32_le", 4},  {"int64_le", 8},   {"uint64_be", 8},  {"float32_le", 4}, {"float64_be", 8},
      {"binary", 1},     {"unix32_le", 4},  {"guid", 16}};  // unix64_le may be null for its value
  // The offsets sit on the limits: 4 is the last with 16 bytes left, 12 the last with 8, 13 leaves
  // 7, 16 leaves 4, 18 leaves 2, 19 leaves 1, and from 20 on nothing is left.
  for (std::int64_t off : {std::int64_t{0}, std::int64_t{4}, std::int64_t{12}, std::int64_t{13}, std::int64_t{16},
                           std::int64_t{18}, std::int64_t{19}, std::int64_t{20}, std::int64_t{21}, INT64_MAX}) {
    SCOPED_TRACE(off);
    const std::string json = tb_inspect_json(off);
    ASSERT_EQ(json.front(), '{');
    ASSERT_EQ(json.back(), '}');
    std::size_t last = 0;
    for (const auto &k : kKeys) {
      std::size_t at = json.find("\"" + k + "\":");
      ASSERT_NE(at, std::string::npos) << k;
      EXPECT_GT(at, last == 0 && k == "offset" ? std::size_t{0} : last) << k << " out of order";
      last = at;
    }
    char offset[32];
    std::snprintf(offset, sizeof offset, "\"0x%016llx\"", static_cast<unsigned long long>(off));
    EXPECT_EQ(value_of(json, "offset"), offset);
    // Past the end the difference turns negative (20 - 21 = -1), so those offsets are set to 0
    // first.
    const std::int64_t avail = off >= 20 ? 0 : std::min<std::int64_t>(16, 20 - off);
    EXPECT_EQ(value_of(json, "available"), std::to_string(avail));
    // Null exactly when too few bytes remain: at offset 13, with 7 left, int64_le is null and
    // int32_be is not.
    for (const auto &[key, n] : need) EXPECT_EQ(value_of(json, key) == "null", avail < n) << key << ": " << json;
  }
}

TEST_F(Inspect, ReadsTheLogicalFile) {
  ASSERT_EQ(tb_open_rw(dir.write("f", Bytes(32, 0)).c_str()), 0);
  ASSERT_EQ(tb_write("cd cc cc 3d", 4), 0);
  // The insertion at 0 pushes the four bytes written at 4 along to 5, where the next call reads
  // them.
  ASSERT_EQ(tb_insert("41", 0), 0);
  std::string json = tb_inspect_json(5);
  EXPECT_EQ(value_of(json, "float32_le"), "0.1") << json;
  EXPECT_EQ(value_of(json, "uint32_be"), "3452750909");
  // 0xcd opens a two-byte UTF-8 sequence, but 0xcc is no continuation byte, so there is no
  // character to show.
  EXPECT_EQ(value_of(json, "utf8"), "null");
  EXPECT_EQ(value_of(tb_inspect_json(0), "utf8"), "\"A\"");
  EXPECT_EQ(value_of(tb_inspect_json(0), "binary"), "\"01000001\"");
  // The insertion is undone first, which brings the float back to offset 4; the second undo takes
  // the write away and leaves zeros.
  ASSERT_EQ(tb_undo(), 0);
  EXPECT_EQ(value_of(tb_inspect_json(4), "float32_le"), "0.1");
  ASSERT_EQ(tb_undo(), 0);
  EXPECT_EQ(value_of(tb_inspect_json(4), "float32_le"), "0");
  EXPECT_EQ(value_of(tb_inspect_json(4), "int64_le"), "\"0\"");
  EXPECT_EQ(value_of(tb_inspect_json(4), "unix64_le"), "\"1970-01-01T00:00:00Z\"");
}

TEST_F(Inspect, SpecialFloatsAndEscapedCharacters) {
  // float32 NaN, +inf, -inf, -0 little-endian; then '"', '\', 0x1f.
  Bytes b = {0x00, 0x00, 0xc0, 0x7f, 0x00, 0x00, 0x80, 0x7f, 0x00, 0x00, 0x80, 0xff,
             0x00, 0x00, 0x00, 0x80, '"', '\\', 0x1f};
  ASSERT_EQ(tb_open(dir.write("f", b).c_str()), 0);
  EXPECT_EQ(value_of(tb_inspect_json(0), "float32_le"), "\"nan\"");
  EXPECT_EQ(value_of(tb_inspect_json(4), "float32_le"), "\"inf\"");
  EXPECT_EQ(value_of(tb_inspect_json(8), "float32_le"), "\"-inf\"");
  // Negative zero stays a bare number with its sign, while NaN and the infinities are quoted
  // because JSON has no numbers for them.
  EXPECT_EQ(value_of(tb_inspect_json(12), "float32_le"), "-0");
  EXPECT_EQ(value_of(tb_inspect_json(16), "utf8"), "\"\\\"\"");
  EXPECT_EQ(value_of(tb_inspect_json(17), "utf8"), "\"\\\\\"");
  EXPECT_EQ(value_of(tb_inspect_json(18), "utf8"), "\"\\u001f\"");
}

}  // namespace
