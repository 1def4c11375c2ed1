// The view's update function against the engine's own journal: typed runs
// stage one edit, undo and redo move the record of touched ranges with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <unistd.h>

#include "keys.h"
#include "support/temp_files.h"
#include "tbhex.h"
#include "view.h"

namespace {

using namespace tbview;

class ViewUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    tbtest::Bytes data;
    for (int i = 0; i < 256; ++i) data.push_back(static_cast<unsigned char>(i));
    path_ = dir_.write("f.bin", data);
    std::string error;
    ASSERT_TRUE(view_open(v_, path_, path_, true, &error)) << error;
    view_resize(v_, 100, 30);
  }
  void TearDown() override { tb_close(); }
  void keys(const std::string &s) {
    for (char c : s) view_key(v_, static_cast<unsigned char>(c));
  }
  void jump(int64_t off) {
    view_key(v_, ':');
    keys("0x" + hex(off));
    view_key(v_, KEY_ENTER_);
  }
  static std::string hex(int64_t v) {
    char buf[24];
    snprintf(buf, sizeof buf, "%llx", static_cast<unsigned long long>(v));
    return buf;
  }
  std::string journal() { return tb_staged_json(); }

  tbtest::TempDir dir_;
  std::string path_;
  View v_;
};

TEST_F(ViewUpdate, AdjacentTypingStagesOneEdit) {
  keys("4142a");
  EXPECT_EQ(journal(), R"([{"op":"write","offset":"0x000000000000","len":3,"bytes":"4142a2"}])");
  EXPECT_EQ(v_.edits(), 1);
  view_key(v_, KEY_RIGHT_);  // a move ends the run
  keys("ff");
  EXPECT_EQ(v_.edits(), 2);
  EXPECT_NE(journal().find(R"({"op":"write","offset":"0x000000000003","len":1,"bytes":"ff"})"), std::string::npos)
      << journal();

  jump(0x20);
  view_key(v_, 'i');
  keys("0102");
  view_key(v_, KEY_TAB);
  keys("xy");  // the text column continues the same insertion
  EXPECT_EQ(v_.edits(), 3);
  EXPECT_NE(journal().find(R"({"op":"insert","offset":"0x000000000020","len":4,"bytes":"01027879"})"),
            std::string::npos)
      << journal();
  EXPECT_EQ(tb_file_size(), 260);
}

TEST_F(ViewUpdate, UndoAndRedoRestoreTheTouchedRanges) {
  keys("ab");
  jump(0x10);
  view_key(v_, 'i');
  keys("cd");
  view_key(v_, 'i');
  jump(0x4);
  view_key(v_, 'x');
  using R = StagedRanges::Range;
  std::vector<R> after_all = {{0, 1}, {0xf, 0x10}};
  EXPECT_EQ(v_.staged.ranges(), after_all);
  view_key(v_, 'u');
  EXPECT_EQ(v_.staged.ranges(), (std::vector<R>{{0, 1}, {0x10, 0x11}}));
  view_key(v_, 'u');
  EXPECT_EQ(v_.staged.ranges(), (std::vector<R>{{0, 1}}));
  EXPECT_EQ(tb_file_size(), 256);
  view_key(v_, KEY_CTRL_R);
  view_key(v_, KEY_CTRL_R);
  EXPECT_EQ(v_.staged.ranges(), after_all);
  EXPECT_EQ(tb_file_size(), 256);
  view_key(v_, KEY_CTRL_R);
  EXPECT_EQ(v_.message, "nothing to redo");
  // A new edit after an undo forgets what could be redone, in the engine too.
  view_key(v_, 'u');
  jump(0x80);
  keys("00");
  view_key(v_, KEY_CTRL_R);
  EXPECT_EQ(v_.message, "nothing to redo");
  EXPECT_EQ(tb_redo(), -1);
}

TEST_F(ViewUpdate, PromptsTakeOnlyWhatTheyAreFor) {
  // Ctrl-G takes a jump, never a command; ":w" with no path is refused.
  view_key(v_, KEY_CTRL_G);
  keys("q");
  view_key(v_, KEY_ENTER_);
  EXPECT_FALSE(v_.quit);
  EXPECT_TRUE(v_.message_error) << v_.message;
  view_key(v_, ':');
  keys("w   ");
  view_key(v_, KEY_ENTER_);
  EXPECT_EQ(v_.message, "no path after :w");
  view_key(v_, KEY_CTRL_G);
  keys("end-2");
  view_key(v_, KEY_ENTER_);
  EXPECT_EQ(v_.cursor, 254);
  view_key(v_, ':');
  keys("+0x1000");
  view_key(v_, KEY_ENTER_);
  EXPECT_EQ(v_.cursor, 255);
  EXPECT_EQ(v_.message, "past the end: at the last byte");
  // Characters beyond ASCII come as UTF-8 bytes; Backspace takes a whole one.
  view_key(v_, '/');
  keys("\"a\xc3\xa9\xe2\x82\xac");
  EXPECT_EQ(v_.input, "\"a\xc3\xa9\xe2\x82\xac");
  view_key(v_, KEY_BACK);
  EXPECT_EQ(v_.input, "\"a\xc3\xa9");
  view_key(v_, KEY_BACK);
  EXPECT_EQ(v_.input, "\"a");
  view_key(v_, KEY_ESCAPE);
}

// y names the open file (by its path or another link): writing there would
// cut it short under the view, read-only or not, so it is refused.
TEST_F(ViewUpdate, CopyOutNeverWritesOverTheFileItShows) {
  const tbtest::Bytes before = tbtest::read_file(path_);
  const std::string link = dir_.file("link.bin");
  ASSERT_EQ(::link(path_.c_str(), link.c_str()), 0);
  view_key(v_, 'v');
  jump(0x1f);
  for (const std::string &typed : {path_, "> " + path_, "raw > " + link}) {
    SCOPED_TRACE(typed);
    view_key(v_, 'y');
    keys(typed);
    view_key(v_, KEY_ENTER_);
    EXPECT_TRUE(v_.message_error) << v_.message;
    EXPECT_NE(v_.message.find("is the file being viewed"), std::string::npos) << v_.message;
    EXPECT_EQ(tbtest::read_file(path_), before);
  }
  // Another file is written as asked.
  view_key(v_, 'y');
  keys(dir_.file("out.bin"));
  view_key(v_, KEY_ENTER_);
  EXPECT_EQ(tbtest::read_file(dir_.file("out.bin")), tbtest::Bytes(before.begin(), before.begin() + 32))
      << v_.message;
}

// A save in place ends the search (its offsets were of the file before it):
// n and N both search again with the same pattern, each in its direction.
TEST_F(ViewUpdate, NextAndPreviousAfterASaveSearchAgain) {
  view_key(v_, '/');
  keys("4?");  // an invalid pattern first: nothing to search again
  view_key(v_, KEY_ENTER_);
  EXPECT_TRUE(v_.message_error) << v_.message;
  view_key(v_, '/');
  keys("4? 41");
  view_key(v_, KEY_ENTER_);
  EXPECT_TRUE(v_.message_error) << v_.message;
  view_key(v_, '/');
  keys("41");
  view_key(v_, KEY_ENTER_);
  ASSERT_EQ(v_.cursor, 0x41);
  jump(0x90);
  keys("41");  // a second match, at 0x90
  view_key(v_, 'w');
  ASSERT_EQ(v_.edits(), 0) << v_.message;
  jump(0xa0);
  view_key(v_, 'N');
  EXPECT_EQ(v_.cursor, 0x90) << v_.message;
  view_key(v_, 'N');
  EXPECT_EQ(v_.cursor, 0x41) << v_.message;
  jump(0x50);
  keys("41");  // a third, at 0x50
  view_key(v_, 'w');
  ASSERT_EQ(v_.edits(), 0) << v_.message;
  jump(0x50);
  view_key(v_, 'n');  // the next one, not the one at the cursor
  EXPECT_EQ(v_.cursor, 0x90) << v_.message;
}

// With edits staged the view searches the logical file: a match moved by an
// insertion is found where the screen shows it, and bytes just typed are found.
TEST_F(ViewUpdate, SearchWithEditsStagedFindsTheBytesOnScreen) {
  view_key(v_, '/');
  keys("41");
  view_key(v_, KEY_ENTER_);
  ASSERT_EQ(v_.cursor, 0x41);
  EXPECT_EQ(v_.message, "");
  jump(0x10);
  view_key(v_, 'i');
  keys("ff");  // 0x41 now sits at 0x42
  view_key(v_, 'i');
  jump(0);
  view_key(v_, 'n');
  EXPECT_EQ(v_.cursor, 0x42) << v_.message;
  jump(0x20);
  keys("41");  // an overwrite: a new match at 0x20
  jump(0);
  view_key(v_, 'n');
  EXPECT_EQ(v_.cursor, 0x20) << v_.message;
  view_key(v_, 'n');
  EXPECT_EQ(v_.cursor, 0x42) << v_.message;
  view_key(v_, 'u');  // the overwrite taken back: its match is gone
  jump(0);
  view_key(v_, 'n');
  EXPECT_EQ(v_.cursor, 0x42) << v_.message;
  EXPECT_FALSE(v_.message_error);
}

std::string logical_bytes() {
  std::string out(static_cast<size_t>(tb_file_size()), '\0');
  EXPECT_EQ(tb_read(0, out.data(), static_cast<int64_t>(out.size())), static_cast<int64_t>(out.size()));
  return out;
}

int journal_entries() {
  std::string j = tb_staged_json();
  int n = 0;
  for (size_t at = j.find("\"op\""); at != std::string::npos; at = j.find("\"op\"", at + 1)) ++n;
  return n;
}

// Random keys: the view's size and edit count stay the engine's, its ranges
// stay inside the file, and undoing every edit gives the file back, redoing
// them the edited bytes.
TEST_F(ViewUpdate, RandomKeysKeepTheViewAndTheEngineInStep) {
  const std::string original = logical_bytes();
  const int keys_pool[] = {'0', '7', 'a', 'f', 'x', 'i', 'u', KEY_CTRL_R, KEY_TAB, 'v', KEY_LEFT_,
                           KEY_RIGHT_, KEY_UP_, KEY_DOWN_, KEY_PAGE_DOWN, KEY_PAGE_UP, 'g', 'G',
                           KEY_SHIFT_RIGHT, KEY_ESCAPE, KEY_DELETE, KEY_BACK, 'Q', 'z'};
  std::mt19937 rng(9);
  for (int step = 0; step < 3000; ++step) {
    int key = keys_pool[rng() % std::size(keys_pool)];
    view_key(v_, key);
    if (v_.column == Column::Text && rng() % 3 == 0) view_key(v_, KEY_TAB);
    ASSERT_EQ(v_.size, tb_file_size()) << "step " << step;
    ASSERT_EQ(v_.edits(), journal_entries()) << "step " << step;
    for (auto [b, e] : v_.staged.ranges()) ASSERT_TRUE(b >= 0 && b < e && e <= v_.size) << "step " << step;
    ASSERT_LE(v_.cursor, last_position(v_));
    if (v_.edits() > 900) break;
  }
  const std::string edited = logical_bytes();
  int edits = v_.edits();
  ASSERT_GT(edits, 100) << "the keys should have staged many edits";
  ASSERT_NE(edited, original);
  for (int i = 0; i < edits; ++i) view_key(v_, 'u');
  EXPECT_EQ(logical_bytes(), original);
  EXPECT_TRUE(v_.staged.empty());
  for (int i = 0; i < edits; ++i) view_key(v_, KEY_CTRL_R);
  EXPECT_EQ(logical_bytes(), edited);
  EXPECT_EQ(v_.edits(), edits);
}

}  // namespace

// N and n against a plain scan on a file whose matches come far more densely
// than the engine stores (10000 from where it starts): dense runs of the
// pattern between sparse stretches. Each engine search reads to the end of the
// file, so N must reach the last match before the cursor in a few of them
// rather than stepping forward 10000 matches at a time.
TEST(ViewSearch, NextAndPreviousFindTheNeighbouringMatchInFewSearches) {
  tbtest::TempDir dir;
  tbtest::Bytes data(3 << 20, 0x11);
  std::mt19937 rng(21);
  for (int64_t at : {int64_t{100}, int64_t{1} << 20, int64_t{5} << 19}) {
    for (int64_t i = 0; i < 400000; ++i) data[static_cast<size_t>(at + i)] = 0;
  }
  for (int i = 0; i < 2000; ++i) data[rng() % data.size()] = 0;
  std::vector<int64_t> matches;
  for (size_t i = 0; i < data.size(); ++i)
    if (data[i] == 0) matches.push_back(static_cast<int64_t>(i));
  std::string path = dir.write("dense.bin", data);
  View v;
  std::string error;
  ASSERT_TRUE(view_open(v, path, path, false, &error)) << error;
  view_resize(v, 100, 30);
  int searches = 0;
  v.busy = [&](const std::string &) { ++searches; };
  view_key(v, '/');
  for (char c : std::string("00")) view_key(v, c);
  view_key(v, KEY_ENTER_);
  ASSERT_EQ(v.cursor, matches.front());

  const int64_t cursors[] = {300000, (1 << 20) + 399999, (1 << 20) + 200000, 2000000,
                             (5 << 19) + 1000, (3 << 20) - 1, 99, 101, matches.front(), matches.back()};
  for (int64_t at : cursors) {
    SCOPED_TRACE(at);
    auto it = std::lower_bound(matches.begin(), matches.end(), at);
    for (int key : {'N', 'n'}) {
      view_key(v, ':');
      for (char c : std::to_string(at)) view_key(v, c);
      view_key(v, KEY_ENTER_);
      ASSERT_EQ(v.cursor, at);
      searches = 0;
      view_key(v, key);
      if (key == 'N') {
        // Before the first match, N wraps around to the last one.
        EXPECT_EQ(v.cursor, it == matches.begin() ? matches.back() : *(it - 1)) << v.message;
        EXPECT_EQ(v.message.rfind("search wrapped to the end of the file", 0) == 0, it == matches.begin())
            << v.message;
        if (it != matches.begin()) {
          // The status line's "match K/T": K counts from the file's first match.
          const SearchState &s = v.search;
          EXPECT_EQ(s.total - s.window_total + s.current, it - matches.begin() - 1);
        }
      } else {
        auto next = std::upper_bound(matches.begin(), matches.end(), at);
        EXPECT_EQ(v.cursor, next == matches.end() ? matches.front() : *next) << v.message;
        EXPECT_EQ(v.message.rfind("search wrapped to the start of the file", 0) == 0, next == matches.end())
            << v.message;
      }
      EXPECT_LE(searches, 8) << static_cast<char>(key);
    }
  }
  tb_close();
}
