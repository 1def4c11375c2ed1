// tb_search and the match table through the exported functions.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;

// Runs the search functions that work on the one open file against small files in a temporary
// directory. A test opens a file, calls tb_search to fill the match table, then reads the table
// back through the cursor, the counts and the fields. The table and its cursor are shared state:
// an accepted search replaces both, while opening or closing a file leaves them as they are. A
// table can therefore survive from one test into the next in the same process, so a test must
// search before it relies on what the table holds.
class Search : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT too, and before dir is destroyed, so the file is closed while its
  // directory still exists.
  void TearDown() override { tb_close(); }

  // A failed ASSERT in this helper returns only from the helper: the failure is recorded, but the
  // calling test goes on.
  void open_bytes(const Bytes &bytes, const char *name = "f") { ASSERT_EQ(tb_open(dir.write(name, bytes).c_str()), 0); }
  void open_text(const std::string &text, const char *name = "f") { open_bytes(Bytes(text.begin(), text.end()), name); }

  // Every stored offset, read with tb_search_next from a fresh search.
  static std::vector<std::int64_t> drain() {
    std::vector<std::int64_t> v;
    // Reading uses up the cursor, so a second drain without a new search gives an empty vector. An
    // error also returns -1 and ends the loop, which is why tests check the result of tb_search
    // first.
    for (std::int64_t o; (o = tb_search_next()) != -1;) v.push_back(o);
    return v;
  }

  tbtest::TempDir dir;
};

// Copies the text into a std::string, so that EXPECT_EQ compares characters and not pointers.
std::string error() { return tb_last_error(); }

TEST_F(Search, FindsNonOverlappingMatchesInEachMode) {
  open_text("aaaa");
  ASSERT_EQ(tb_search("ascii", "aa", 0), 0);
  // After the match at 0 the scan goes on at 2, past the whole match, so the occurrence at 1 is
  // not reported.
  EXPECT_EQ(drain(), (std::vector<std::int64_t>{0, 2}));

  open_text("xAyA");
  ASSERT_EQ(tb_search("hex", "?? 41", 0), 0);
  EXPECT_EQ(drain(), (std::vector<std::int64_t>{0, 2}));

  // The plain bytes 41 42 at 0 must not match in utf16 mode. The full form 41 00 42 00 starts at
  // 2, and the copy at 6 lacks its last 00 because the file ends there.
  open_bytes({0x41, 0x42, 0x41, 0x00, 0x42, 0x00, 0x41, 0x00, 0x42});
  ASSERT_EQ(tb_search("utf16", "AB", 0), 0);
  EXPECT_EQ(drain(), (std::vector<std::int64_t>{2}));
  // Starting at 1 leaves out the 41 at offset 0.
  ASSERT_EQ(tb_search("hex", "41", 1), 0);
  EXPECT_EQ(drain(), (std::vector<std::int64_t>{2, 6}));
  ASSERT_EQ(tb_search("ascii", "Ab", 0), 0) << "no case folding";
  EXPECT_EQ(tb_search_count(), 0);
}

TEST_F(Search, StartAndFileBoundaries) {
  open_text("abcab");
  // A negative start counts as 0. A start at or past the end is no error and just finds nothing,
  // and a match has to fit whole: "ab" from 4 has only one byte left.
  struct Case {
    const char *pattern;
    std::int64_t start;
    std::vector<std::int64_t> offsets;
  } cases[] = {
      {"ab", -5, {0, 3}}, {"ab", 1, {3}}, {"ab", 3, {3}}, {"ab", 4, {}}, {"ab", 1000, {}},
      {"abcab", 0, {0}},  {"abcabc", 0, {}}, {"b", 4, {4}},  {"b", 5, {}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " from " + std::to_string(c.start));
    ASSERT_EQ(tb_search("ascii", c.pattern, c.start), 0);
    EXPECT_EQ(tb_search_count(), static_cast<int>(c.offsets.size()));
    EXPECT_EQ(drain(), c.offsets);
  }
}

TEST_F(Search, EmptyFileFindsNothing) {
  open_text("");
  for (auto [mode, pattern] : {std::pair{"hex", "??"}, {"hex", "00"}, {"ascii", "a"}, {"utf16", "a"}}) {
    ASSERT_EQ(tb_search(mode, pattern, 0), 0);
    EXPECT_EQ(tb_search_count(), 0);
    EXPECT_EQ(tb_search_truncated(), 0);
    EXPECT_EQ(tb_search_next(), -1);
    EXPECT_EQ(tb_search_last(), -1);
  }
}

TEST_F(Search, StoresTenThousandAndCountsTheRest) {
  // One-byte patterns match 20000 times here. The table keeps the first 10000, so the last stored
  // offset is 9999 and not 19999.
  open_bytes(Bytes(20000, 0));
  ASSERT_EQ(tb_search("hex", "??", 0), 0);
  EXPECT_EQ(tb_search_count(), 10000);
  EXPECT_EQ(tb_search_truncated(), 1);
  EXPECT_EQ(tb_search_last(), 9999);

  ASSERT_EQ(tb_search("hex", "00", 0), 0);
  EXPECT_EQ(tb_search_count(), 10000);
  EXPECT_EQ(tb_search_truncated(), 1);
  std::vector<std::int64_t> want(10000);
  for (int i = 0; i < 10000; ++i) want[i] = i;
  EXPECT_EQ(drain(), want);
  EXPECT_EQ(tb_search_next(), -1);
  EXPECT_EQ(tb_search_last(), 9999) << "the cursor does not move the last match";

  // Two-byte matches do not overlap, so there are 20000 / 2 = 10000 of them, the last at 9999 * 2
  // = 19998. This pins the edge where the table is full but nothing was dropped.
  ASSERT_EQ(tb_search("hex", "00 00", 0), 0);
  EXPECT_EQ(tb_search_count(), 10000);
  EXPECT_EQ(tb_search_truncated(), 0) << "exactly 10000 matches are all stored";
  EXPECT_EQ(tb_search_last(), 19998);
}

TEST_F(Search, PatternLengthLimits) {
  open_text("x");
  struct Case {
    const char *mode;
    std::string pattern;
    const char *message;  // null: accepted
  };
  std::string pairs_4096, pairs_4097;
  for (int i = 0; i < 4096; ++i) pairs_4096 += "ab";
  // The pair past the limit is a wildcard, which counts as a pattern byte like any other.
  pairs_4097 = pairs_4096 + " ??";
  // The utf16 limit is on the bytes of the text given, not on the encoded units: this text would
  // make only 2047 units, yet it is refused at 2049 bytes. Without its first letter it has 2048
  // bytes and is accepted.
  std::string euro_2049 = std::string(2046, 'a') + "\xe2\x82\xac";  // 2049 bytes of valid UTF-8
  Case cases[] = {
      {"hex", pairs_4096, nullptr},
      {"hex", pairs_4097, "hex pattern too long"},
      {"ascii", std::string(4096, 'a'), nullptr},
      {"ascii", std::string(4097, 'a'), "empty or too-long ascii pattern"},
      {"ascii", "", "empty or too-long ascii pattern"},
      {"utf16", std::string(2048, 'a'), nullptr},
      {"utf16", std::string(2049, 'a'), "empty or too-long utf16 pattern"},
      {"utf16", euro_2049.substr(1), nullptr},
      {"utf16", euro_2049, "empty or too-long utf16 pattern"},
      {"utf16", "", "empty or too-long utf16 pattern"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " of " + std::to_string(c.pattern.size()));
    int rc = tb_search(c.mode, c.pattern.c_str(), 0);
    if (c.message == nullptr) {
      EXPECT_EQ(rc, 0);
    } else {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(error(), c.message);
    }
  }
}

// UTF-8 text is searched in its real UTF-16LE form; text that is not UTF-8
// keeps one 16-bit unit per byte.
TEST_F(Search, Utf16EncodesUtf8Text) {
  // Units are stored low byte first, so U+20AC becomes AC 20. U+1F600 does not fit one unit and
  // becomes the pair D83D DE00, stored as 3D D8 00 DE.
  struct Case {
    const char *text;
    Bytes units;
  } cases[] = {
      {"AB", {0x41, 0x00, 0x42, 0x00}},
      {"\xc3\xa9", {0xE9, 0x00}},                          // é
      {"\xe2\x82\xac", {0xAC, 0x20}},                      // €
      {"a\xf0\x9f\x98\x80", {0x61, 0x00, 0x3D, 0xD8, 0x00, 0xDE}},  // U+1F600
      {"\xe9", {0xE9, 0x00}},                              // Latin-1 é, not UTF-8
      {"\xc3\xa9\xff", {0xC3, 0x00, 0xA9, 0x00, 0xFF, 0x00}},  // one bad byte: all per byte
      {"\xc0\x80", {0xC0, 0x00, 0x80, 0x00}},              // overlong
      {"\xed\xa0\x80", {0xED, 0x00, 0xA0, 0x00, 0x80, 0x00}},  // a surrogate
      {"\xe2\x82", {0xE2, 0x00, 0x82, 0x00}},              // cut short
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    // The encoded text is placed twice with one filler byte before each copy. The first copy
    // starts at the odd offset 1, which shows that matches need no two-byte alignment.
    Bytes file = {0x01};
    file.insert(file.end(), c.units.begin(), c.units.end());
    file.push_back(0x01);
    file.insert(file.end(), c.units.begin(), c.units.end());
    open_bytes(file);
    ASSERT_EQ(tb_search("utf16", c.text, 0), 0);
    // One filler, the first copy and a second filler come before it: for "AB" with 4 encoded bytes
    // that is 2 + 4 = 6.
    std::int64_t second = 2 + static_cast<std::int64_t>(c.units.size());
    EXPECT_EQ(drain(), (std::vector<std::int64_t>{1, second}));
    // These files are short enough for the context of the first match to cover them whole, at two
    // digits a byte: 6 encoded bytes make a file of 14 bytes and 28 digits.
    EXPECT_EQ(std::string(tb_search_field(0, "context_hex")).size(), 2 * file.size()) << "pattern length";
  }
}

TEST_F(Search, RefusalsEmptyTheTableExceptForMissingArguments) {
  open_text("abab");
  // Refills the table with the matches at 0 and 2 and puts the cursor back at the start, so that
  // each refusal below meets a table that has something to lose.
  auto found = [] { return tb_search("ascii", "ab", 0) == 0 && tb_search_count() == 2; };

  ASSERT_TRUE(found());
  EXPECT_EQ(tb_search("hex", nullptr, 0), -1);
  EXPECT_EQ(error(), "NULL mode/pattern");
  EXPECT_EQ(tb_search(nullptr, "ab", 0), -1);
  EXPECT_EQ(error(), "NULL mode/pattern");
  // A null argument is refused before the table is touched: both matches remain, and the cursor
  // still stands at the first.
  EXPECT_EQ(tb_search_count(), 2);
  EXPECT_EQ(tb_search_next(), 0);

  // Modes must match exactly, in case and without extra spaces. A hex pattern needs at least one
  // whole pair: a lone digit, half a wildcard, a 0x prefix and a newline between pairs are all
  // refused.
  struct Case {
    const char *mode, *pattern, *message;
  } cases[] = {
      {"HEX", "61", "unknown search mode: HEX (use hex|ascii|utf16)"},
      {"", "61", "unknown search mode:  (use hex|ascii|utf16)"},
      {"hex ", "61", "unknown search mode: hex  (use hex|ascii|utf16)"},
      {"hex", "zz", "invalid hex pattern: zz"},
      {"hex", "", "invalid hex pattern: "},
      {"hex", " , ", "invalid hex pattern:  , "},
      {"hex", "abc", "invalid hex pattern: abc"},
      {"hex", "a bc", "invalid hex pattern: a bc"},
      {"hex", "0x61", "invalid hex pattern: 0x61"},
      {"hex", "?6", "invalid hex pattern: ?6"},
      {"hex", "6?", "invalid hex pattern: 6?"},
      {"hex", "???", "invalid hex pattern: ???"},
      {"hex", "61\n62", "invalid hex pattern: 61\n62"},
      {"ascii", "", "empty or too-long ascii pattern"},
      {"utf16", "", "empty or too-long utf16 pattern"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(found());
    // Moves the cursor off the start, so the refusal has to clear a table that is partly read.
    ASSERT_EQ(tb_search_next(), 0);
    EXPECT_EQ(tb_search(c.mode, c.pattern, 0), -1);
    EXPECT_EQ(error(), c.message);
    EXPECT_EQ(tb_search_count(), 0);
    EXPECT_EQ(tb_search_truncated(), 0);
    EXPECT_EQ(tb_search_next(), -1);
    EXPECT_EQ(tb_search_last(), -1);
    // This call sets an error text of its own, so the message of the refused search has to be
    // compared before it.
    EXPECT_STREQ(tb_search_field(0, "offset"), "");
    EXPECT_EQ(error(), "search index out of range");
  }

  // The error text is cut at 1023 characters. The prefix takes 21 of them, which leaves 1002 of
  // the 2000 letters and nothing of the hint about valid modes.
  std::string long_mode(2000, 'm');
  EXPECT_EQ(tb_search(long_mode.c_str(), "61", 0), -1);
  EXPECT_EQ(error(), ("unknown search mode: " + long_mode).substr(0, 1023));
}

TEST_F(Search, FieldsOfAMatch) {
  Bytes file(100);
  // Byte i holds 0x30 + i, so offsets can be read from the content. The bytes changed below test
  // the text form: 00, 7F and C3 show as dots, while the quote and the backslash are escaped.
  for (int i = 0; i < 100; ++i) file[i] = static_cast<unsigned char>(0x30 + i);
  file[1] = 0x00;
  file[2] = 0x7F;
  file[5] = '"';
  file[6] = '\\';
  file[8] = 0xC3;
  open_bytes(file);
  ASSERT_EQ(tb_search("hex", "33 34 ?? 5c", 0), 0);
  ASSERT_EQ(tb_search_count(), 1);
  EXPECT_STREQ(tb_search_field(0, "offset"), "0x0000000000000003");
  std::string hex;
  // The context reaches 16 bytes to each side of the match and is clipped at the start of the
  // file: the match covers 3 to 6, so it runs from 0 to 3 + 4 + 16 = 23, end excluded.
  for (int i = 0; i <= 22; ++i) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", file[i]);
    hex += two;
  }
  EXPECT_EQ(std::string(tb_search_field(0, "context_hex")), hex);
  EXPECT_EQ(hex.size(), 46u);
  EXPECT_EQ(std::string(tb_search_field(0, "context_ascii")), "0..34\\\"\\\\7.9:;<=>?@ABCDEF");

  // The error text is left alone by a null field and by success.
  ASSERT_EQ(tb_search("hex", "zz", 0), -1);
  ASSERT_EQ(tb_search("hex", "39 3a", 0), 0);
  ASSERT_EQ(tb_search_count(), 1);
  EXPECT_STREQ(tb_search_field(0, nullptr), "");
  EXPECT_EQ(error(), "invalid hex pattern: zz");

  // The index is checked before the field, so index 1 with a null field reports the index. Field
  // names are case-sensitive, and an empty name is unknown rather than missing.
  struct Bad {
    std::int32_t index;
    const char *field, *message;
  } bad[] = {
      {1, "offset", "search index out of range"},
      {-1, "offset", "search index out of range"},
      {1, nullptr, "search index out of range"},
      {0, "Offset", "unknown field: Offset (offset|context_hex|context_ascii)"},
      {0, "", "unknown field:  (offset|context_hex|context_ascii)"},
  };
  for (const auto &b : bad) {
    SCOPED_TRACE(b.message);
    EXPECT_STREQ(tb_search_field(b.index, b.field), "");
    EXPECT_EQ(error(), b.message);
  }
}

TEST_F(Search, ContextIsCutToItsLimits) {
  Bytes file = tbtest::random_bytes(1000, 5);
  // Letters only: a zero byte would end the pattern early at c_str(), and a quote or backslash
  // would lengthen the escaped text.
  for (auto &b : file) b = static_cast<unsigned char>('a' + b % 26);
  open_bytes(file);
  // With 16 bytes on each side, the full context of this 300-byte match would be 332 bytes. The
  // hex form stops after 128 bytes and the text form after 255.
  std::string pattern(file.begin() + 400, file.begin() + 700);
  ASSERT_EQ(tb_search("ascii", pattern.c_str(), 0), 0);
  ASSERT_EQ(tb_search_count(), 1);
  std::string hex = tb_search_field(0, "context_hex");
  EXPECT_EQ(hex.size(), 256u);
  char first[3];
  std::snprintf(first, sizeof first, "%02x", file[384]);
  EXPECT_EQ(hex.substr(0, 2), first) << "starts 16 bytes before the match at 400";
  std::string ascii = tb_search_field(0, "context_ascii");
  EXPECT_EQ(ascii, std::string(file.begin() + 384, file.begin() + 384 + 255));

  // All quotes: escaping doubles the text, within the 511 characters.
  open_bytes(Bytes(400, '"'));
  ASSERT_EQ(tb_search("hex", "22", 100), 0);
  std::string quotes = tb_search_field(0, "context_ascii");
  // The first match is at 100, so its context is 16 + 1 + 16 = 33 quotes, each escaped to two
  // characters.
  EXPECT_EQ(quotes.size(), 2u * 33u);
  ASSERT_EQ(tb_search("ascii", std::string(300, '"').c_str(), 0), 0);
  // The text form takes 255 bytes at most, and 255 escaped quotes make 510 characters.
  EXPECT_EQ(std::string(tb_search_field(0, "context_ascii")).size(), 510u);
}

TEST_F(Search, TableOutlivesTheFileThatWasSearched) {
  std::string first(30, '.');
  for (int at : {2, 5, 25}) first.replace(at, 2, "ab");
  open_text(first);
  ASSERT_EQ(tb_search("ascii", "ab", 0), 0);
  ASSERT_EQ(tb_search_next(), 2);
  tb_close();

  // The missing file is reported before the pattern is parsed, and this refusal leaves the table
  // alone, as the count of 3 further down shows.
  ASSERT_EQ(tb_search("hex", "zz", 0), -1);
  EXPECT_EQ(error(), "no file open");
  EXPECT_EQ(tb_search_count(), -1);
  EXPECT_EQ(tb_search_truncated(), -1);
  EXPECT_EQ(tb_search_next(), -1);
  EXPECT_EQ(error(), "no file open");
  EXPECT_STREQ(tb_search_field(0, "offset"), "");
  EXPECT_EQ(error(), "no file open");
  ASSERT_EQ(tb_search_count(), -1);  // leaves "no file open" behind
  tb_close();                         // and this clears it
  EXPECT_EQ(tb_search_last(), -1);
  EXPECT_EQ(error(), "") << "tb_search_last never sets the error text";

  // Offsets come from the table but contexts are read from the file open now. In these 6 bytes,
  // the contexts of the matches at 2 and 5 are clipped to the whole file, and the match at 25 lies
  // past the end and gives an empty one.
  open_bytes(Bytes{'X', 'Y', 'Z', 'W', 'V', 'U'}, "other");
  EXPECT_EQ(tb_search_count(), 3);
  EXPECT_EQ(tb_search_last(), 25);
  EXPECT_EQ(tb_search_next(), 5) << "the cursor goes on";
  EXPECT_STREQ(tb_search_field(2, "offset"), "0x0000000000000019");
  EXPECT_STREQ(tb_search_field(0, "context_hex"), "58595a575655");
  EXPECT_STREQ(tb_search_field(2, "context_ascii"), "");
  EXPECT_STREQ(tb_search_field(1, "context_ascii"), "XYZWVU");
}

TEST_F(Search, ReadsTheFileAsMappedNotTheStagedEdits) {
  std::string path = dir.write("edited", std::string("....xy...."));
  ASSERT_EQ(tb_open_rw(path.c_str()), 0);
  // This edit is only staged, so the search below does not see it until tb_save writes it out.
  ASSERT_EQ(tb_write("41 42", 7), 0);
  ASSERT_EQ(tb_search("ascii", "AB", 0), 0);
  EXPECT_EQ(tb_search_count(), 0);
  ASSERT_EQ(tb_search("ascii", "xy", 0), 0);
  EXPECT_STREQ(tb_search_field(0, "context_ascii"), "....xy....");

  ASSERT_EQ(tb_save(nullptr), 0);
  // The table was filled before the save and no search has run since; only the bytes around the
  // stored offset 4 have changed.
  EXPECT_STREQ(tb_search_field(0, "context_ascii"), "....xy.AB.") << "the context reads the file open now";
  ASSERT_EQ(tb_search("ascii", "AB", 0), 0);
  EXPECT_EQ(drain(), (std::vector<std::int64_t>{7}));
}

}  // namespace
