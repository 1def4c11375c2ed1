// The open file cut short by another process between calls: every call that
// would read a mapped byte past the file's new end fails with "file changed on
// disk: PATH" instead of dying of SIGBUS, and every other call goes on working,
// so that the host can still save or read out its edits. The calls run in a
// child, so that a fault is reported rather than ending the test program.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "editing/child.h"
#include "editing/model.h"
#include "core/state.h"
#include "support/read_methods.h"
#include "support/default_file.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using edtest::Checks;
using tbtest::Bytes;

constexpr std::int64_t kSize = 64 * 1024;
constexpr std::int64_t kCutTo = 8192;
constexpr std::int64_t kLateMatch = 60000;

// Sets the length of `path` from another process.
bool resize_elsewhere(const std::string &path, std::int64_t len) {
  pid_t pid = fork();
  if (pid == 0) _exit(truncate(path.c_str(), len) == 0 ? 0 : 1);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string raw_row(const Bytes &b, std::int64_t at) {
  return edtest::hex(Bytes(b.begin() + at, b.begin() + at + 16));
}

class ChangedOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes = tbtest::random_bytes(kSize, 21);
    // The same 8 bytes at 100 and late in the file: two matches.
    std::copy(bytes.begin() + kLateMatch, bytes.begin() + kLateMatch + 8, bytes.begin() + 100);
    path = dir.write("f", bytes);
    other = dir.write("other", tbtest::random_bytes(kSize, 22));
  }

  // Opens the file with a search and an edit behind it; false on failure.
  bool open_with_history(Checks &c) {
    c.expect(tb_open_rw(path.c_str()) == 0, "open");
    std::string pattern = edtest::hex(Bytes(bytes.begin() + kLateMatch, bytes.begin() + kLateMatch + 8));
    c.expect(tb_search("hex", pattern.c_str(), 0) == 0 && tb_search_count() == 2, "search before the change");
    c.expect(tb_write("ff", 0) == 0 && tb_insert("01 02", 50) == 0, "stage");
    return c.failed.empty();
  }

  tbtest::TempDir dir;
  Bytes bytes;
  std::string path, other;
};

TEST_F(ChangedOnDisk, ACutFileFailsOnlyTheCallsThatReadPastItsEnd) {
  const std::string changed = "file changed on disk: " + path;
  std::string report = edtest::in_child([&] {
    Checks c;
    if (!open_with_history(c)) return c.failed;
    const std::string listing = tb_staged_json();

    // Calls that need bytes past the new end, each with its failed result.
    const std::vector<std::pair<std::string, std::function<bool()>>> failing = {
        {"tb_page past the end", [] { return *tb_page(kLateMatch, 4, "raw") == '\0'; }},
        {"tb_page across the end", [] { return *tb_page(kCutTo - 32, 4, nullptr) == '\0'; }},
        {"tb_ascii_only past the end", [] { return *tb_ascii_only(kLateMatch, 4) == '\0'; }},
        {"tb_read past the end", [] {
           unsigned char b[64];
           return tb_read(kLateMatch, b, sizeof b) == -1;
         }},
        {"tb_inspect_json past the end", [] { return *tb_inspect_json(kLateMatch) == '\0'; }},
        {"tb_info_json", [] { return *tb_info_json() == '\0'; }},
        {"tb_search", [] { return tb_search("ascii", "x", 0) == -1; }},
        {"tb_search_field context_hex", [] { return *tb_search_field(1, "context_hex") == '\0'; }},
        {"tb_search_field context_ascii", [] { return *tb_search_field(1, "context_ascii") == '\0'; }},
        {"tb_compare", [&] { return tb_compare(other.c_str()) == -1; }},
        {"tb_entropy_json", [] { return *tb_entropy_json() == '\0'; }},
        {"tb_save in place", [] { return tb_save(nullptr) == -1; }},
        {"tb_save to another path", [&] { return tb_save(dir.file("out").c_str()) == -1; }},
    };
    for (const auto &[what, call] : failing) {
      tb_close();
      std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char *>(bytes.data()), kSize);
      if (!open_with_history(c)) return c.failed;
      c.expect(resize_elsewhere(path, kCutTo), "truncate");
      c.expect(call(), what + ": did not fail");
      c.expect(tb_last_error() == changed, what + ": message " + tb_last_error());
      c.expect(tb_staged_json() == listing, what + ": journal changed");
    }

    // What goes on working: bytes still in the file, the journal, the size.
    Bytes logical = bytes;
    logical[0] = 0xff;
    logical.insert(logical.begin() + 50, {1, 2});
    c.expect(std::string(tb_page(0, 1, "raw")).find(raw_row(logical, 0)) != std::string::npos, "page at 0");
    c.expect(std::string(tb_page(48, 1, "raw")).find(raw_row(logical, 48)) != std::string::npos, "page at 48");
    c.expect(*tb_ascii_only(0, 100) != '\0', "text view inside");
    unsigned char head[64];
    c.expect(tb_read(0, head, sizeof head) == 64 && Bytes(head, head + 64) == Bytes(logical.begin(), logical.begin() + 64),
             "tb_read inside");
    c.expect(*tb_inspect_json(8) != '\0', "inspection inside");
    c.expect(std::string(tb_search_field(1, "offset")) == "0x000000000000ea60", "offset of a late match");
    c.expect(*tb_search_field(0, "context_hex") != '\0', "context of an early match");
    c.expect(tb_file_size() == kSize + 2, "size");
    c.expect(tb_staged_json() == listing, "listing");
    // Once no piece needs the lost bytes, the edits save to another path.
    c.expect(tb_delete(kCutTo - 100, INT64_MAX) == 0, "delete the tail");
    std::string out = dir.file("out");
    c.expect(tb_save(out.c_str()) == 0, std::string("save of what is left: ") + tb_last_error());
    logical.resize(static_cast<std::size_t>(kCutTo - 100));
    c.expect(tbtest::read_file(out) == logical, "saved bytes");
    c.expect(tb_discard() == 0, "discard");
    tb_close();
    return c.failed;
  });
  EXPECT_EQ(report, "");
}

// A file that grew is no change: the mapping shows the length it had.
TEST_F(ChangedOnDisk, AFileThatGrewGoesOnWorking) {
  std::string report = edtest::in_child([&] {
    Checks c;
    if (!open_with_history(c)) return c.failed;
    c.expect(resize_elsewhere(path, 3 * kSize), "grow");
    Bytes logical = bytes;
    logical[0] = 0xff;
    logical.insert(logical.begin() + 50, {1, 2});
    c.expect(std::string(tb_page(kLateMatch, 4, "raw")).find(raw_row(logical, kLateMatch)) != std::string::npos,
             std::string("page: ") + tb_last_error());
    c.expect(*tb_info_json() != '\0', "summary");
    c.expect(tb_search("hex", "??", 0) == 0, "search");
    // The search reads the file as mapped: its first 17 bytes around the match at 0.
    c.expect(tb_search_field(0, "context_hex") == edtest::hex(Bytes(bytes.begin(), bytes.begin() + 17)), "context");
    c.expect(tb_compare(other.c_str()) == 0, "compare");
    c.expect(*tb_entropy_json() != '\0', "entropy");
    c.expect(tb_file_size() == kSize + 2, "size as opened, with the edits");
    c.expect(tb_save(dir.file("out").c_str()) == 0, std::string("save: ") + tb_last_error());
    c.expect(tbtest::read_file(dir.file("out")).size() == static_cast<std::size_t>(kSize + 2), "saved length");
    tb_close();
    return c.failed;
  });
  EXPECT_EQ(report, "");
}

// Cut short while a search or comparison reads it, after the check that
// begins the pass: the pass reads the rest with pread, finds the file shorter
// and fails with the message, instead of touching the mapped pages past the
// new end (SIGBUS). The thread clock that the reading method is weighed by
// cuts the file once the pass has mapped its first segment and turned to
// pread for the second.
std::string g_cut;
int g_readings = 0;
void read_that_cuts() {
  if (++g_readings == 3 && truncate(g_cut.c_str(), kCutTo) != 0) std::abort();
}

TEST_F(ChangedOnDisk, ACutDuringAPassFailsItWithoutAFault) {
  struct Case {
    const char *what;
    bool cut_other;
  } cases[] = {{"tb_search", false},
               {"tb_compare of the open file", false},
               {"tb_compare of the other file", true},
               {"tb_entropy_json", false},
               {"tb_info_json", false}};
  const Bytes other_bytes = tbtest::read_file(other);
  for (const Case &k : cases) {
    // Whole again after the case before cut one of them.
    ASSERT_EQ(dir.write("f", bytes), path);
    ASSERT_EQ(dir.write("other", other_bytes), other);
    std::string report = edtest::in_child([&] {
      Checks c;
      ReadTuning t = tbtest::small_tuning(ReadMethod::automatic, 4096);
      t.after_read = read_that_cuts;
      tbtest::TuningScope scope(t);
      g_cut = k.cut_other ? other : path;
      c.expect(tb_open(path.c_str()) == 0, "open");
      const std::string what = k.what;
      bool failed = false, results_left = false;
      if (what == "tb_search") {
        failed = tb_search("hex", "01 02 03 04 05", 0) == -1;
        results_left = tb_search_count() != 0;
      } else if (what == "tb_entropy_json") {
        failed = *tb_entropy_json() == '\0';
      } else if (what == "tb_info_json") {
        failed = *tb_info_json() == '\0';
      } else {
        failed = tb_compare(other.c_str()) == -1;
        results_left = tb_compare_count() != 0;
      }
      c.expect(g_readings >= 3, "the file was not cut during the pass");
      c.expect(failed, what + ": did not fail");
      c.expect(tb_last_error() == "file changed on disk: " + g_cut, what + ": message " + tb_last_error());
      c.expect(!results_left, what + ": results left");
      tb_close();
      return c.failed;
    });
    EXPECT_EQ(report, "") << k.what;
  }
}

// A descriptor that cannot be read fails the pass, and the small reads of the
// views that go through it, with the read's reason, where the mapping behind
// it could raise SIGBUS just as well.
TEST_F(ChangedOnDisk, AFailedReadFailsThePass) {
  tbtest::TuningScope scope(tbtest::small_tuning(ReadMethod::automatic, 4096));
  ASSERT_EQ(tb_open(path.c_str()), 0);
  const int write_only = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(write_only, 0);
  ASSERT_EQ(dup2(write_only, S.fd), S.fd);
  close(write_only);
  const std::string want = "read failed: " + path + " (Bad file descriptor)";
  EXPECT_EQ(tb_search("hex", "01 02 03 04 05", 0), -1);
  EXPECT_EQ(tb_last_error(), want);
  EXPECT_EQ(tb_compare(other.c_str()), -1);
  EXPECT_EQ(tb_last_error(), want);
  EXPECT_EQ(tb_compare_count(), 0);
  unsigned char head[64];
  EXPECT_EQ(tb_read(0, head, sizeof head), -1);
  EXPECT_EQ(tb_last_error(), want);
  EXPECT_STREQ(tb_page(0, 4, "raw"), "");
  EXPECT_EQ(tb_last_error(), want);
  EXPECT_STREQ(tb_inspect_json(8), "");
  EXPECT_EQ(tb_last_error(), want);
  tb_close();
}

}  // namespace
