// tb_search_total: the count of every match of the search the table holds,
// with the table's lifetime.
#include <gtest/gtest.h>

#include <string>

#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;

TEST(SearchTotal, FollowsTheTable) {
  tbtest::TempDir dir;
  const std::string zeros = dir.write("zeros", Bytes(20000, 0));
  const std::string other = dir.write("other", std::string("abcabc"));
  const std::string empty = dir.write("empty", Bytes{});

  EXPECT_EQ(tb_search_total(), -1);
  EXPECT_STREQ(tb_last_error(), "no file open");
  ASSERT_EQ(tb_open(zeros.c_str()), 0);
  EXPECT_EQ(tb_search_total(), 0) << "before any search";

  ASSERT_EQ(tb_search("hex", "??", 0), 0);
  EXPECT_EQ(tb_search_count(), 10000);
  EXPECT_EQ(tb_search_total(), 20000);
  ASSERT_EQ(tb_search("hex", "00 00 00", 5), 0);
  EXPECT_EQ(tb_search_total(), 19995 / 3);
  EXPECT_EQ(tb_search_truncated(), 0);

  // Refusals that leave the results leave the total.
  EXPECT_EQ(tb_search(nullptr, "00", 0), -1);
  EXPECT_EQ(tb_search("hex", nullptr, 0), -1);
  EXPECT_EQ(tb_search_total(), 6665);
  tb_close();
  EXPECT_EQ(tb_search("hex", "00", 0), -1);
  EXPECT_EQ(tb_search_total(), -1);
  ASSERT_EQ(tb_open(other.c_str()), 0);
  EXPECT_EQ(tb_search_total(), 6665) << "the table outlives the file it came from";

  ASSERT_EQ(tb_search("ascii", "abc", 0), 0);
  EXPECT_EQ(tb_search_total(), 2);
  // Refusals that empty the table empty the total.
  EXPECT_EQ(tb_search("HEX", "00", 0), -1);
  EXPECT_EQ(tb_search_total(), 0);
  ASSERT_EQ(tb_search("ascii", "abc", 0), 0);
  EXPECT_EQ(tb_search("hex", "zz", 0), -1);
  EXPECT_EQ(tb_search_total(), 0);

  ASSERT_EQ(tb_search("ascii", "bc", 0), 0);
  ASSERT_EQ(tb_open(empty.c_str()), 0);
  ASSERT_EQ(tb_search("ascii", "bc", 0), 0);
  EXPECT_EQ(tb_search_total(), 0);
  tb_close();
}

}  // namespace
