// The view's update function against the engine's own journal: typed runs
// stage one edit, undo and redo move the record of touched ranges with it.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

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

}  // namespace
