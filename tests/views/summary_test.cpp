/*
 * Checks the JSON object that tb_info_json gives for the open file, mostly by writing a temporary
 * file, opening it and picking single values out of the text. Staged edits show which values
 * follow them: the size and the staged byte count do, the entropy does not. Other tests cover the
 * escaping and length limit of the path, the entropy function called directly, and the decimal
 * point under a comma locale. The open file is state shared by the whole process, so it is closed
 * after each test.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/comma_locale.h"
#include "support/journal.h"
#include "support/temp_files.h"
#include "tbhex.h"
#include "views/summary.h"

namespace {

class Summary : public ::testing::Test {
 protected:
  void TearDown() override { tb_close(); }
  tbtest::TempDir dir;
};

// The value ends at the first comma or brace, even inside quotes, so this suits values that hold
// neither. Quotes around a string are kept.
std::string field(const std::string &json, const std::string &key) {
  std::size_t at = json.find("\"" + key + "\":");
  if (at == std::string::npos) return "<missing>";
  at += key.size() + 3;
  return json.substr(at, json.find_first_of(",}", at) - at);
}

TEST_F(Summary, EntropyOfSampledBlocks) {
  tbtest::Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  tbtest::Bytes three_mib(3 << 20, 0);
  // The last MiB runs through all 256 values and the rest is zero: the head scores 0 bits, the
  // tail 8, and the expected 4.0000 is their mean.
  for (std::size_t i = 0; i < (1u << 20); ++i) three_mib[(2u << 20) + i] = static_cast<unsigned char>(i);
  tbtest::Bytes two_mib(2 << 20, 0);
  // The second MiB is varied here too, yet the result is 0: at exactly 2 MiB the tail is not
  // sampled.
  for (std::size_t i = 1u << 20; i < two_mib.size(); ++i) two_mib[i] = static_cast<unsigned char>(i);
  struct {
    const char *name;
    tbtest::Bytes bytes;
    const char *entropy;
  } cases[] = {
      {"empty", {}, "0.0000"},
      {"all values", all, "8.0000"},
      {"abab", {'a', 'b', 'a', 'b'}, "1.0000"},
      {"one value", tbtest::Bytes(1000, 7), "0.0000"},
      {"head and tail of 3 MiB", three_mib, "4.0000"},
      {"2 MiB is measured by its head", two_mib, "0.0000"},
  };
  for (const auto &c : cases) {
    ASSERT_EQ(tb_open(dir.write("e", c.bytes).c_str()), 0);
    std::string json = tb_info_json();
    EXPECT_EQ(field(json, "entropy_avg"), c.entropy) << c.name;
    EXPECT_EQ(field(json, "size"), std::to_string(c.bytes.size())) << c.name;
  }
}

TEST_F(Summary, WholeObjectAndModeFlag) {
  std::string path = dir.write("plain", "abcd");
  ASSERT_EQ(tb_open(path.c_str()), 0);
  EXPECT_EQ(std::string(tb_info_json()),
            "{\"name\":\"" + path + "\",\"size\":4,\"is_rw\":0,\"entropy_avg\":2.0000,\"modified\":0,\"staged_bytes\":0}");
  ASSERT_EQ(tb_open_rw(path.c_str()), 0);
  EXPECT_EQ(field(tb_info_json(), "is_rw"), "1");
}

TEST_F(Summary, StagedEditsGiveExactSizeAndUneditedEntropy) {
  ASSERT_EQ(tb_open_rw(dir.write("h", tbtest::Bytes(100, 0)).c_str()), 0);
  // Staged bytes add up to 4 + 2 + 10 = 16. The overwrite leaves the length alone, so the size is
  // 100 + 2 - 10 = 92.
  tbtest::push_edit(EDIT_WRITE, 0, {1, 2, 3, 4});
  tbtest::push_edit(EDIT_INSERT, 50, {5, 6});
  tbtest::push_edit(EDIT_DELETE, 10, {}, 10);
  std::string json = tb_info_json();
  EXPECT_EQ(field(json, "modified"), "1");
  EXPECT_EQ(field(json, "staged_bytes"), "16");
  EXPECT_EQ(field(json, "size"), "92");
  EXPECT_EQ(field(json, "entropy_avg"), "0.0000");

  tbtest::push_edit(EDIT_DELETE, 85, {}, 50);  // runs past the end: only 7 bytes go
  EXPECT_EQ(field(tb_info_json(), "size"), "85");
  tbtest::push_edit(EDIT_DELETE, 0, {}, INT64_MAX);
  // Two such lengths would overflow a signed 64-bit sum, so the staged count has to stop at
  // INT64_MAX.
  tbtest::push_edit(EDIT_DELETE, 0, {}, INT64_MAX);
  json = tb_info_json();
  EXPECT_EQ(field(json, "size"), "0");
  EXPECT_EQ(field(json, "staged_bytes"), std::to_string(INT64_MAX));
}

TEST_F(Summary, PathIsEscapedOrReplacedWhenTooLong) {
  std::string quoted = dir.write("a\"b", "x");
  ASSERT_EQ(tb_open(quoted.c_str()), 0);
  EXPECT_EQ(field(tb_info_json(), "name"), "\"" + dir.path() + "/a\\\"b\"");

  // Each "/." step names the same directory again, which lengthens the path without creating
  // anything.
  std::string longpath = dir.path();
  while (longpath.size() < 1100) longpath += "/.";
  longpath += "/a\"b";
  ASSERT_EQ(tb_open(longpath.c_str()), 0);
  EXPECT_STREQ(tb_last_error(), "");
  std::string json = tb_info_json();
  EXPECT_EQ(field(json, "name"), "\"(path too long)\"");
  EXPECT_EQ(field(json, "size"), "1");
  // Opening left no error; asking for the summary sets this one, though the object still comes
  // back with the right size.
  EXPECT_STREQ(tb_last_error(), "path too long to JSON-escape");
}

// A path of exactly `len` bytes naming a file in `dir`, padded with "/." steps.
std::string path_of_length(const tbtest::TempDir &dir, std::size_t len) {
  std::string steps;
  while (dir.path().size() + steps.size() + 2 + 1 + 100 <= len) steps += "./";
  // The loop stops so that 100 or 101 bytes remain for the name, well within usual file name
  // limits. With a 20-byte directory and len 1023, the steps take 902 bytes and the name 100. The
  // subtraction is unsigned, so len must exceed the directory's length by more than one.
  std::size_t name_len = len - dir.path().size() - 1 - steps.size();
  return dir.write(steps + std::string(name_len, 'n'), "x");
}

TEST_F(Summary, PathLengthLimitIsAt1024Bytes) {
  std::string fits = path_of_length(dir, 1023);
  ASSERT_EQ(fits.size(), 1023u);
  ASSERT_EQ(tb_open(fits.c_str()), 0) << tb_last_error();
  EXPECT_EQ(field(tb_info_json(), "name"), "\"" + fits + "\"");
  EXPECT_STREQ(tb_last_error(), "");

  std::string too_long = path_of_length(dir, 1024);
  ASSERT_EQ(too_long.size(), 1024u);
  ASSERT_EQ(tb_open(too_long.c_str()), 0) << tb_last_error();
  EXPECT_EQ(field(tb_info_json(), "name"), "\"(path too long)\"");
  EXPECT_STREQ(tb_last_error(), "path too long to JSON-escape");
}

TEST(EntropyOf, UnrolledCountMatchesAPlainCount) {
  // The lengths are odd or very short, so an unrolled loop is left with a remainder to count.
  for (std::int64_t len : {1, 2, 3, 5, 1023}) {
    tbtest::Bytes b = tbtest::random_bytes(static_cast<std::size_t>(len), static_cast<std::uint32_t>(len));
    for (std::size_t i = 0; i < b.size(); ++i) b[i] &= 0x0f;
    double counts[256] = {};
    for (auto x : b) counts[x] += 1;
    double h = 0;
    // Values that do not occur are skipped: log2(0) is minus infinity, and multiplied by 0 it
    // would turn the sum into NaN.
    for (double c : counts)
      if (c) h -= std::log2(c / len) * (c / len);
    EXPECT_DOUBLE_EQ(tq_entropy_of(b.data(), len), h) << len;
  }
}

}  // namespace

namespace {

TEST(SummaryLocale, EntropyKeepsAFullStopUnderACommaLocale) {
  tbtest::TempDir dir;
  ASSERT_EQ(tb_open(dir.write("abab", "abab").c_str()), 0);
  {
    tbtest::CommaLocale comma;
    // If the locale had not taken effect, the check below would pass without testing anything.
    ASSERT_TRUE(tbtest::CommaLocale::active());
    EXPECT_NE(std::string(tb_info_json()).find("\"entropy_avg\":1.0000,"), std::string::npos) << tb_info_json();
  }
  tb_close();
}

}  // namespace
