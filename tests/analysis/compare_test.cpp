// The comparison's runs on small fixtures, its failures and what each leaves
// in the table, and the field reader's order of checks.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/diff_runs.h"
#include "support/temp_files.h"
#include "support/unprivileged.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;
using tbtest::DiffRun;
using tbtest::stored_runs;

std::string repeat(const std::string &s, int n) {
  std::string r;
  for (int i = 0; i < n; ++i) r += s;
  return r;
}

// The tests share the library's default handle, so each one opens what it needs and the fixture
// closes it. Closing does not clear the comparison table: a test that depends on its content must
// first make a comparison of its own.
class Compare : public ::testing::Test {
 protected:
  void TearDown() override { tb_close(); }

  // Opens `mine` and compares it with `theirs`; returns tb_compare's result.
  int compare(const Bytes &mine, const Bytes &theirs) {
    // Each call rewrites the same two names, so a test can still reach the last pair through
    // dir.file().
    std::string a = dir.write("mine", mine);
    std::string b = dir.write("theirs", theirs);
    EXPECT_EQ(tb_open(a.c_str()), 0) << tb_last_error();
    return tb_compare(b.c_str());
  }

  // Leaves a table of two runs behind, made against a throwaway pair.
  void leave_two_runs() {
    // Bytes 0 and 2 differ and 1 and 3 are equal, which gives the runs {0, "01", "09"} and {2,
    // "03", "09"} that later checks expect.
    ASSERT_EQ(compare({1, 2, 3, 4}, {9, 2, 9, 4}), 0);
    ASSERT_EQ(tb_compare_count(), 2);
  }

  tbtest::TempDir dir;
};

// Runs are written as offset and the hex text of both sides, this file's first.
struct RunCase {
  const char *name;
  Bytes mine, theirs;
  std::vector<DiffRun> runs;
};

TEST_F(Compare, RunsOfSmallPairs) {
  const Bytes hundred_zeros(100, 0x00), hundred_ff(100, 0xff);
  const Bytes many_zeros(128, 0x11), many_ones(128, 0x22);
  // A run ends at the first equal byte or after 64 bytes, so 100 differing bytes give 64 + 36.
  // Past the end of the shorter side its bytes read as 0x00: with {1, 2, 3, 4} against {1, 2, 3,
  // 4, 0, 0, 5}, offsets 4 and 5 are equal and only offset 6 makes a run.
  const std::vector<RunCase> cases = {
      {"one run inside", {0x41, 0x41, 0x41, 0x41}, {0x41, 0x42, 0x42, 0x41}, {{1, "4141", "4242"}}},
      {"100 bytes split at 64", hundred_zeros, hundred_ff,
       {{0, repeat("00", 64), repeat("ff", 64)}, {64, repeat("00", 36), repeat("ff", 36)}}},
      {"two full runs touch", many_zeros, many_ones,
       {{0, repeat("11", 64), repeat("22", 64)}, {64, repeat("11", 64), repeat("22", 64)}}},
      {"gap of one equal byte", {1, 2, 3}, {9, 2, 9}, {{0, "01", "09"}, {2, "03", "09"}}},
      {"other longer, zeros past the end make no runs",
       {1, 2, 3, 4}, {1, 2, 3, 4, 0, 0, 5}, {{6, "00", "05"}}},
      {"open file longer", {1, 2, 0, 7, 7, 0}, {1, 2}, {{3, "0707", "0000"}}},
      {"other empty", {0, 7, 8, 0, 9}, {}, {{1, "0708", "0000"}, {4, "09", "00"}}},
      {"open file empty", {}, {0, 5, 0, 0, 6, 6}, {{1, "00", "05"}, {4, "0000", "0606"}}},
      {"both empty", {}, {}, {}},
      {"equal", {1, 2, 3}, {1, 2, 3}, {}},
  };
  for (const RunCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Closes the previous case's file but leaves its runs, so a case that expects none also shows
    // that a comparison replaces the old table.
    tb_close();
    ASSERT_EQ(compare(c.mine, c.theirs), 0) << tb_last_error();
    EXPECT_EQ(tb_compare_count(), static_cast<int>(c.runs.size()));
    EXPECT_EQ(stored_runs(), c.runs);
  }
}

TEST_F(Compare, FullTableStopsRecordingWithoutError) {
  // 15000 isolated differences, and the position right after the 10000th
  // one differs too: it would lengthen that run if anything were recorded.
  Bytes mine(30000, 0), theirs(30000, 0);
  // The even positions differ, so the 10000th difference is at 2 * 9999 = 19998.
  for (int i = 0; i < 30000; i += 2) theirs[i] = 1;
  theirs[19999] = 2;
  ASSERT_EQ(tb_open(dir.write("mine", mine).c_str()), 0);
  // Fails on purpose to put a known text into the last error; the comparison that fills the table
  // must leave that text as it is.
  tb_compare_field(-1, "offset");
  std::string before = tb_last_error();
  ASSERT_EQ(tb_compare(dir.write("theirs", theirs).c_str()), 0);
  EXPECT_EQ(tb_last_error(), before);
  ASSERT_EQ(tb_compare_count(), 10000);
  EXPECT_STREQ(tb_compare_field(9999, "offset"), "0x0000000000004e1e");  // 19998
  // One byte only: the difference at 19999 did not lengthen the last run.
  EXPECT_STREQ(tb_compare_field(9999, "this_hex"), "00");
  EXPECT_STREQ(tb_compare_field(9999, "other_hex"), "01");
  EXPECT_STREQ(tb_compare_field(10000, "offset"), "");
}

TEST_F(Compare, TableOutlivesCloseAndOpen) {
  leave_two_runs();
  tb_close();
  EXPECT_EQ(tb_compare_count(), -1);
  EXPECT_STREQ(tb_last_error(), "no file open");
  EXPECT_STREQ(tb_compare_field(0, "offset"), "");
  EXPECT_STREQ(tb_last_error(), "no file open");
  // Without an open file the comparison fails before it touches the table; the other failures
  // tested here empty it.
  EXPECT_EQ(tb_compare(dir.file("theirs").c_str()), -1);
  EXPECT_STREQ(tb_last_error(), "no file open");

  // Another file, of another size: the last comparison's runs are served.
  ASSERT_EQ(tb_open(dir.write("unrelated", Bytes(5000, 0x33)).c_str()), 0);
  // The open file holds only 0x33, so these runs can come from nothing but the earlier comparison.
  EXPECT_EQ(stored_runs(), (std::vector<DiffRun>{{0, "01", "09"}, {2, "03", "09"}}));
}

TEST_F(Compare, SelfCompareIgnoresStagedEdits) {
  Bytes bytes = tbtest::random_bytes(10000, 7);
  std::string path = dir.write("self", bytes);
  ASSERT_EQ(tb_open_rw(path.c_str()), 0);
  // Three bytes are staged at the start and never saved, so the logical size is 10003 while the
  // file on disk keeps its 10000 bytes.
  ASSERT_EQ(tb_insert("eeeeee", 0), 0) << tb_last_error();
  ASSERT_EQ(tb_file_size(), 10003);

  ASSERT_EQ(tb_compare(path.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tb_compare_count(), 0);
  // The open side is still the mapping, not the logical file.
  Bytes edited = bytes;
  // Builds what the logical file would read as. Were the staged insert taken into account, this
  // comparison would find no runs at all.
  edited.insert(edited.begin(), 3, 0xee);
  ASSERT_EQ(tb_compare(dir.write("edited", edited).c_str()), 0);
  std::vector<DiffRun> runs = stored_runs();
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0].offset, 0);
  // Holds only if the first run covers three bytes, that is, if none of the first three original
  // bytes is 0xee; the fixed seed settles that.
  EXPECT_EQ(runs[0].other_hex.substr(0, 6), "eeeeee");
}

// `message` is the whole expected error, path and system text included.
struct FailureCase {
  const char *name;
  std::string path;
  std::string message;
};

TEST_F(Compare, FailuresEmptyTheTable) {
  std::string file = dir.write("plain", Bytes{1});
  std::string loop = dir.file("loop");
  // A link that points to itself makes the open fail with ELOOP.
  ASSERT_EQ(symlink(loop.c_str(), loop.c_str()), 0);
  std::string missing = dir.file("missing");
  std::string under_file = file + "/x";
  const std::vector<FailureCase> cases = {
      {"missing", missing, "cannot open compare file: " + missing + " (" + std::strerror(ENOENT) + ")"},
      {"below a file", under_file, "cannot open compare file: " + under_file + " (" + std::strerror(ENOTDIR) + ")"},
      {"symlink loop", loop, "cannot open compare file: " + loop + " (" + std::strerror(ELOOP) + ")"},
  };
  for (const FailureCase &c : cases) {
    SCOPED_TRACE(c.name);
    // Refills the table for each case, so that a count of 0 is the work of the failed call and not
    // a leftover.
    leave_two_runs();
    EXPECT_EQ(tb_compare(c.path.c_str()), -1);
    EXPECT_EQ(tb_last_error(), c.message);
    EXPECT_EQ(tb_compare_count(), 0);
    EXPECT_STREQ(tb_compare_field(0, "offset"), "");
    tb_close();
  }

  // A null path cannot go through the std::string of the cases, and its message names no path.
  leave_two_runs();
  EXPECT_EQ(tb_compare(nullptr), -1);
  EXPECT_STREQ(tb_last_error(), "NULL path");
  EXPECT_EQ(tb_compare_count(), 0);
}

// What an unreadable file leaves behind, as one line of text (empty when
// everything is as expected).
std::string unreadable_outcome(const std::string &mine, const std::string &theirs, const std::string &locked) {
  // Runs in the child, so the outcome goes back as text for the parent to check. The table needs
  // two runs first, or the count of 0 further down would prove nothing.
  if (tb_open(mine.c_str()) != 0 || tb_compare(theirs.c_str()) != 0 || tb_compare_count() != 2)
    return std::string("setup failed: ") + tb_last_error();
  int rc = tb_compare(locked.c_str());
  std::string want = "cannot open compare file: " + locked + " (" + std::strerror(EACCES) + ")";
  if (rc != -1 || tb_last_error() != want) return "rc " + std::to_string(rc) + ", error " + tb_last_error();
  if (tb_compare_count() != 0) return "table kept " + std::to_string(tb_compare_count()) + " runs";
  tb_close();
  return "";
}

// Root reads files whatever their mode: the check runs in a child that has
// given up root, on files staged where it can reach them.
TEST_F(Compare, UnreadableFile) {
  tbtest::UnprivilegedStage stage(dir.path());
  if (!stage.skip_reason().empty()) GTEST_SKIP() << stage.skip_reason();
  std::string mine = stage.write("mine", Bytes{1, 2, 3, 4});
  std::string theirs = stage.write("theirs", Bytes{9, 2, 9, 4});
  std::string locked = stage.write("locked", Bytes{1, 2});
  // The modes are set outright because those of a new file depend on the umask: the child must be
  // able to read these two, and nobody without privileges the third.
  ASSERT_EQ(chmod(mine.c_str(), 0644), 0);
  ASSERT_EQ(chmod(theirs.c_str(), 0644), 0);
  ASSERT_EQ(chmod(locked.c_str(), 0), 0);
  EXPECT_EQ(tbtest::in_unprivileged_child([&] { return unreadable_outcome(mine, theirs, locked); }), "");
}

TEST_F(Compare, DirectoryIsRefusedWhenItCannotBeMapped) {
  std::string sub = dir.file("sub");
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  struct stat st {};
  ASSERT_EQ(stat(sub.c_str(), &st), 0);
  leave_two_runs();
  // What size a directory reports depends on the file system. With a size above 0 the open
  // succeeds and the mapping is what fails.
  if (st.st_size > 0) {
    EXPECT_EQ(tb_compare(sub.c_str()), -1);
    std::string msg = tb_last_error();
    // Tests only the start of the message and leaves the system's reason in the brackets open.
    EXPECT_EQ(msg.rfind("mmap failed: " + sub + " (", 0), 0u) << msg;
    EXPECT_EQ(tb_compare_count(), 0);
  } else {
    // A directory that reports no size supplies no bytes, like an empty file.
    EXPECT_EQ(tb_compare(sub.c_str()), 0);
    EXPECT_EQ(stored_runs(), (std::vector<DiffRun>{{0, "01", "00"}, {1, "0203", "0000"}}));
  }
}

TEST_F(Compare, FifoReadsAsEmptyWithoutHanging) {
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(tb_open(dir.write("mine", Bytes{0, 4, 0}).c_str()), 0);
  // Opening a FIFO for reading normally waits for a writer, and none comes here. The default
  // action of SIGALRM ends the process; alarm(0) takes the timer back once the call has returned.
  alarm(20);  // a blocking open would otherwise stall the whole run
  int rc = tb_compare(fifo.c_str());
  alarm(0);
  ASSERT_EQ(rc, 0) << tb_last_error();
  // Against no bytes at all, only the 4 differs from zero.
  EXPECT_EQ(stored_runs(), (std::vector<DiffRun>{{1, "04", "00"}}));
}

TEST_F(Compare, FieldReaderOrderOfChecks) {
  leave_two_runs();
  // The pointer is kept because later calls in this thread write to the same buffer; a text needed
  // after the next call must be copied.
  const char *text = tb_compare_field(0, "this_hex");
  ASSERT_STREQ(text, "01");

  // With two runs stored, 2 is the first index past the end.
  for (int32_t bad : {-1, 2, INT32_MIN, INT32_MAX}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(tb_compare_field(bad, "offset"), text);  // same buffer, emptied
    EXPECT_STREQ(text, "");
    EXPECT_STREQ(tb_last_error(), "diff index out of range");
  }
  // The index is tested before the field name.
  tb_compare_field(0, "nope");
  EXPECT_STREQ(tb_compare_field(5, nullptr), "");
  EXPECT_STREQ(tb_last_error(), "diff index out of range");

  // Names must match exactly: other case, a prefix, a trailing space or an added letter are all
  // refused.
  for (const char *name : {"OFFSET", "", "this", "other_hex ", "offsets"}) {
    SCOPED_TRACE(name);
    EXPECT_STREQ(tb_compare_field(1, name), "");
    EXPECT_EQ(tb_last_error(), std::string("unknown field: ") + name + " (offset|this_hex|other_hex)");
  }
  // A null name fails quietly.
  ASSERT_STREQ(tb_compare_field(1, "other_hex"), "09");
  EXPECT_STREQ(tb_compare_field(1, nullptr), "");
  EXPECT_STREQ(tb_last_error(), "unknown field: offsets (offset|this_hex|other_hex)");
  EXPECT_STREQ(tb_compare_field(1, "offset"), "0x0000000000000002");

  // No file open comes before everything else.
  tb_close();
  // Index and name are both bad here, yet the missing file is what gets reported.
  EXPECT_STREQ(tb_compare_field(-1, nullptr), "");
  EXPECT_STREQ(tb_last_error(), "no file open");
}

TEST_F(Compare, FieldTextBelongsToTheCallingThread) {
  leave_two_runs();
  const char *mine = tb_compare_field(0, "other_hex");
  std::string theirs;
  // The text is copied inside the thread, since its buffer need not outlive it. The join comes
  // before the check, so a buffer shared by both threads would by then hold the offset in place of
  // "09".
  std::thread([&] { theirs = tb_compare_field(1, "offset"); }).join();
  EXPECT_EQ(theirs, "0x0000000000000002");
  EXPECT_STREQ(mine, "09");
}

}  // namespace
