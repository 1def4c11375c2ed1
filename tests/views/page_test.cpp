// The hex page and the printable-text view.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <thread>

#include "support/journal.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

class Views : public ::testing::Test {
 protected:
  void TearDown() override { tb_close(); }
  // A failed assertion here returns from this helper and not from the test that called it.
  // Read-write mode lets a test stage edits on the file afterwards.
  void open(const std::string &content) { ASSERT_EQ(tb_open_rw(dir.write("f", content).c_str()), 0); }
  tbtest::TempDir dir;
};

// Works for the hex page, its raw form and the text view alike, since each row carries one "off"
// key.
int count_rows(const std::string &json) {
  int n = 0;
  for (std::size_t at = json.find("\"off\""); at != std::string::npos; at = json.find("\"off\"", at + 1)) ++n;
  return n;
}

// Five bytes fill the start of the row; the other eleven appear as 00 in the hex and as dots
// beside it. The hex has a second space after the eighth byte.
TEST_F(Views, FullAndRawRowsOfHello) {
  open("Hello");
  EXPECT_STREQ(tb_page(0, 1, nullptr),
               "[{\"off\":\"0x0000000000000000\",\"hex\":\"48 65 6c 6c 6f 00 00 00  00 00 00 00 00 00 00 00\","
               "\"ascii\":\"Hello...........\"}]");
  EXPECT_STREQ(tb_page(0, 1, "raw"),
               "[{\"off\":\"0x0000000000000000\",\"bytes_hex\":\"48656c6c6f0000000000000000000000\"}]");
  // The mode must be exactly "raw"; another case or an empty string gives the full rows.
  for (const char *mode : {"RAW", "", "hex"})
    EXPECT_NE(std::string(tb_page(0, 1, mode)).find("\"ascii\""), std::string::npos) << mode;
}

// Rows start at the offset asked for, not at a multiple of 16: 5, then 21 (0x15). The second row
// has 15 of the 36 bytes left, so it ends in one 00.
TEST_F(Views, RowsAreJoinedAndUnaligned) {
  open(std::string("0123456789abcdefghijklmnopqrstuvwxyz"));
  std::string page = tb_page(5, 2, "raw");
  EXPECT_EQ(page,
            "[{\"off\":\"0x0000000000000005\",\"bytes_hex\":\"35363738396162636465666768696a6b\"}, "
            "{\"off\":\"0x0000000000000015\",\"bytes_hex\":\"6c6d6e6f707172737475767778797a00\"}]");
  // A negative start is taken as 0.
  EXPECT_EQ(std::string(tb_page(-100, 1, "raw")).substr(0, 30), "[{\"off\":\"0x0000000000000000\",\"");
  EXPECT_STREQ(tb_ascii_only(3, 2),
               "[{\"off\":\"0x0000000000000003\",\"text\":\"3456789abcdefghi\"}, "
               "{\"off\":\"0x0000000000000013\",\"text\":\"jklmnopqrstuvwxy\"}]");
}

TEST_F(Views, RowCountIsClamped) {
  open("x");
  struct {
    // Zero and negative counts give 64 rows, and counts above 1000 give 1000. A one-byte file is
    // enough, because rows past the end are still produced.
    int rows, want;
  } cases[] = {{0, 64}, {-5, 64}, {1, 1}, {7, 7}, {1000, 1000}, {1001, 1000}, {5000, 1000}};
  for (auto c : cases) {
    EXPECT_EQ(count_rows(tb_page(0, c.rows, nullptr)), c.want) << c.rows;
    EXPECT_EQ(count_rows(tb_page(0, c.rows, "raw")), c.want) << c.rows;
    EXPECT_EQ(count_rows(tb_ascii_only(0, c.rows)), c.want) << c.rows;
  }
  std::string one = tb_page(0, 1, nullptr);
  EXPECT_EQ(one.substr(one.size() - 2), "}]");
}

TEST_F(Views, PositionsPastTheEndShowZerosAndDots) {
  open("");
  std::string page = tb_page(1000, 2, nullptr);
  EXPECT_EQ(page,
            "[{\"off\":\"0x00000000000003e8\",\"hex\":\"00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00\","
            "\"ascii\":\"................\"}, "
            "{\"off\":\"0x00000000000003f8\",\"hex\":\"00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00\","
            "\"ascii\":\"................\"}]");
  // Past the end the text view has nothing printable to show, so its rows keep their offsets with
  // empty texts.
  EXPECT_STREQ(tb_ascii_only(0, 2),
               "[{\"off\":\"0x0000000000000000\",\"text\":\"\"}, {\"off\":\"0x0000000000000010\",\"text\":\"\"}]");
}

TEST_F(Views, QuoteAndBackslashAreEscapedAndOthersDropped) {
  // The length is passed because the literal holds a zero byte, which would otherwise end the
  // string after "Hi". The first 16 bytes end with the backslash, so 0xff opens the second row and
  // is dropped there.
  open(std::string("Hi\0there\nworld\"\\\xff!!", 19));
  EXPECT_STREQ(tb_ascii_only(0, 2),
               "[{\"off\":\"0x0000000000000000\",\"text\":\"Hithereworld\\\"\\\\\"}, "
               "{\"off\":\"0x0000000000000010\",\"text\":\"!!\"}]");
  std::string page = tb_page(0, 1, nullptr);
  EXPECT_NE(page.find("\"ascii\":\"Hi.there.world\\\"\\\\\""), std::string::npos) << page;
  EXPECT_NE(page.find("22 5c"), std::string::npos);

  // Every character needs a backslash here, so the text doubles to 32 characters, the longest a
  // row can get.
  open(std::string(16, '"'));
  std::string quotes;
  for (int i = 0; i < 16; ++i) quotes += "\\\"";
  EXPECT_EQ(std::string(tb_ascii_only(0, 1)), "[{\"off\":\"0x0000000000000000\",\"text\":\"" + quotes + "\"}]");
}

TEST_F(Views, EveryByteValueMatchesAPrintfRendering) {
  tbtest::Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<unsigned char>(i);
  ASSERT_EQ(tb_open(dir.write("all", all).c_str()), 0);
  std::string page = tb_page(0, 16, nullptr);
  std::string want;
  for (int r = 0; r < 16; ++r) {
    char off[32];
    std::snprintf(off, sizeof off, "0x%016llx", static_cast<unsigned long long>(r * 16));
    std::string hex, ascii;
    for (int j = 0; j < 16; ++j) {
      char pair[4];
      // In this file a byte's value equals its offset, so r * 16 + j serves as both.
      std::snprintf(pair, sizeof pair, "%02x", r * 16 + j);
      hex += pair;
      if (j != 15) hex += ' ';
      if (j == 7) hex += ' ';
      int b = r * 16 + j;
      char c = (b >= 0x20 && b <= 0x7e) ? static_cast<char>(b) : '.';
      // Escaping applies to the character column alone; the hex column still shows 22 and 5c.
      if (c == '"' || c == '\\') ascii += '\\';
      ascii += c;
    }
    want += (r == 0 ? "[{" : ", {");
    want += "\"off\":\"" + std::string(off) + "\",\"hex\":\"" + hex + "\",\"ascii\":\"" + ascii + "\"}";
  }
  want += "]";
  EXPECT_EQ(page, want);
}

TEST_F(Views, ShowTheLogicalFileWithoutTouchingTheDisk) {
  open("abcdefghij");
  tbtest::push_edit(EDIT_INSERT, 2, {'X', 'Y'});
  // After the insertion the text is abXYcdefghij; deleting one byte at 0 leaves 11 bytes, so the
  // raw row below ends in five zero bytes.
  tbtest::push_edit(EDIT_DELETE, 0, {}, 1);
  EXPECT_STREQ(tb_ascii_only(0, 1), "[{\"off\":\"0x0000000000000000\",\"text\":\"bXYcdefghij\"}]");
  EXPECT_EQ(std::string(tb_page(0, 1, "raw")), "[{\"off\":\"0x0000000000000000\",\"bytes_hex\":\"6258596364656667686" "96a0000000000\"}]");
  EXPECT_EQ(tbtest::read_file(dir.file("f")), tbtest::Bytes({'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'}));
}

TEST_F(Views, HugeOffsetsDoNotCrash) {
  open("abc");
  std::string page = tb_page(INT64_MAX, 3, "raw");
  EXPECT_EQ(page.rfind("[{\"off\":\"0x7fffffffffffffff\",\"bytes_hex\":\"00000000000000000000000000000000\"}", 0), 0u);
  // The second row would start at INT64_MAX + 11, beyond what a signed 64-bit offset holds, and
  // all 1000 rows must come out all the same.
  EXPECT_EQ(count_rows(tb_ascii_only(INT64_MAX - 5, 1000)), 1000);
}

TEST_F(Views, ResultTextsBelongToTheirFunctionAndThread) {
  open("0123456789abcdefghijklmnopqrstuvwxyz");
  // The returned pointers are kept next to copies of their texts, so the later checks can tell
  // whether another call changed what a pointer shows.
  const char *page = tb_page(0, 1, "raw");
  const std::string page_text = page;
  const char *text = tb_ascii_only(16, 1);
  const std::string text_text = text;
  const char *info = tb_info_json();
  const std::string info_text = info;
  EXPECT_EQ(page_text, tb_page(0, 1, "raw"));  // the same call gives the same text again

  std::string other_page, other_text, other_info;
  // The other thread uses different arguments, so a buffer shared between threads would show its
  // text through this thread's pointers. The join comes before the comparisons, which therefore
  // never run alongside the calls.
  std::thread([&] {
    other_page = tb_page(5, 2, nullptr);
    other_text = tb_ascii_only(0, 3);
    other_info = tb_info_json();
  }).join();
  EXPECT_NE(other_page, page_text);
  EXPECT_NE(other_text, text_text);
  // The open file is shared between threads, so the summary is the same from either one.
  EXPECT_EQ(other_info, info_text);
  EXPECT_EQ(page, page_text);
  EXPECT_EQ(text, text_text);
  EXPECT_EQ(info, info_text);

  // A failure on another thread empties only that thread's buffers.
  std::thread([] {
    tb_close();
    tb_page(0, 1, nullptr);
    tb_ascii_only(0, 1);
    tb_info_json();
  }).join();
  EXPECT_EQ(page, page_text);
  EXPECT_EQ(text, text_text);
  EXPECT_EQ(info, info_text);
}

// Without a file each function must return an empty string and not a null pointer, which
// EXPECT_STREQ would tell apart.
TEST(ViewsClosed, NoFileOpen) {
  tb_close();
  EXPECT_STREQ(tb_page(0, 1, nullptr), "");
  EXPECT_STREQ(tb_last_error(), "no file open");
  tb_close();
  EXPECT_STREQ(tb_ascii_only(0, 1), "");
  EXPECT_STREQ(tb_last_error(), "no file open");
  tb_close();
  EXPECT_STREQ(tb_info_json(), "");
  EXPECT_STREQ(tb_last_error(), "no file open");
}

}  // namespace
