// Error codes and errno: set with every message, cleared with it, per thread,
// and a code for every message the library can write.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/error.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

// Every format the sources hand to tq_err or tq_err_sys has a code in the
// catalog: a new message without one would reach hosts as a wrong kind.
TEST(ErrorCodes, EveryMessageOfTheSourcesHasACode) {
  // Group 1 captures the text of the string literal that directly follows the call's parenthesis,
  // or follows the first argument of tq_err_sys: tq_err("no file open") gives no file open. A
  // format passed as a variable does not match and so is not checked. The raw string needs its own
  // delimiter because the pattern itself contains a parenthesis followed by a quote.
  const std::regex call(R"re(tq_err(?:_sys\([^,"]*,)?\(?\s*"((?:[^"\\]|\\.)*)")re");
  std::vector<std::string> files;
  for (const auto &entry : std::filesystem::recursive_directory_iterator(TBHEX_SOURCE_DIR "/src")) {
    const std::string path = entry.path().string();
    if (entry.is_regular_file() && (path.ends_with(".cpp") || path.ends_with(".h"))) files.push_back(path);
  }
  int seen = 0;
  for (const std::string &path : files) {
    if (path.ends_with("core/error.cpp") || path.ends_with("core/error.h")) continue;
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    const std::string s = text.str();
    // The pattern runs over the whole text, not line by line, so a call whose format starts on the
    // next line still matches. The captured text keeps its escapes as spelled in the source.
    for (auto it = std::sregex_iterator(s.begin(), s.end(), call); it != std::sregex_iterator(); ++it) {
      ++seen;
      EXPECT_GE(tq_error_code_of((*it)[1].str().c_str()), 1) << path << ": \"" << (*it)[1] << "\"";
    }
  }
  // Without this floor the test would pass with nothing checked if the pattern or the directory
  // stopped matching.
  EXPECT_GT(seen, 40) << "the pattern no longer finds the calls";
}

// One row of the table below. The text is compared only as a prefix, so a row can leave out a path
// or system reason that ends the message.
struct Failure {
  const char *name;
  std::function<bool()> call;  // true when the call reported failure
  int code;
  // Stays 0 where the library itself refuses the call and no system error is behind it.
  int sys_errno;
  std::string text_start;
};

TEST(ErrorCodes, EachFailureSetsItsCodeAndErrno) {
  tbtest::TempDir dir;
  const std::string path = dir.write("f", std::string(100, 'x'));
  const std::string missing = dir.file("missing");
  // A single name of 300 characters is over the usual limit of 255 bytes, so the open fails with
  // ENAMETOOLONG.
  const std::string long_name = dir.path() + "/" + std::string(300, 'n');
  const std::vector<Failure> failures = {
      {"no file", [] { return tb_page(0, 1, nullptr)[0] == '\0'; }, TB_ERR_NO_FILE, 0, "no file open"},
      {"null path", [] { return tb_open(nullptr) == -1; }, TB_ERR_ARGUMENT, 0, "NULL path"},
      {"missing", [&] { return tb_open(missing.c_str()) == -1; }, TB_ERR_NOT_FOUND, ENOENT,
       "cannot open file: " + missing + " (" + std::strerror(ENOENT) + ")"},
      {"missing below a file", [&] { return tbf_open((path + "/x").c_str(), 0) == nullptr; }, TB_ERR_NOT_FOUND,
       ENOTDIR, "cannot open file: "},
      {"name too long", [&] { return tb_open_rw(long_name.c_str()) == -1; }, TB_ERR_PATH_TOO_LONG, ENAMETOOLONG,
       "cannot open file: "},
      {"directory", [&] { return tbf_open(dir.path().c_str(), 1) == nullptr; }, TB_ERR_IS_DIRECTORY, EISDIR,
       "is a directory: " + dir.path()},
      {"compare missing", [&] { return tb_open(path.c_str()) == 0 && tb_compare(missing.c_str()) == -1; },
       TB_ERR_NOT_FOUND, ENOENT, "cannot open compare file: "},
      {"read-only", [&] { return tb_open(path.c_str()) == 0 && tb_write("00", 0) == -1; }, TB_ERR_READ_ONLY, 0,
       "file opened read-only - use tb_open_rw"},
      {"bad bytes", [&] { return tb_write("0g", 0) == -1; }, TB_ERR_ARGUMENT, 0, "invalid hex bytes: 0g"},
      {"bad pattern", [&] { return tb_open(path.c_str()) == 0 && tb_search("hex", "0g", 0) == -1; }, TB_ERR_PATTERN,
       0, "invalid hex pattern: 0g"},
      {"bad mode", [&] { return tb_open(path.c_str()) == 0 && tb_search("x", "0", 0) == -1; }, TB_ERR_ARGUMENT, 0,
       "unknown search mode: x"},
      {"index", [&] { return tb_open(path.c_str()) == 0 && tb_search_field(3, "offset")[0] == '\0'; },
       TB_ERR_RANGE, 0, "search index out of range"},
      {"undo", [&] { return tb_open_rw(path.c_str()) == 0 && tb_undo() == -1; }, TB_ERR_NOTHING_TO_UNDO, 0,
       "nothing to undo"},
      {"cap",
       [&] {
         // The writes at 0 to 999 must all be accepted, even from offset 100 on, where the file's
         // own bytes end. The 1001st must fail although offset 0 was written before: the cap
         // counts edits, not distinct offsets.
         if (tb_open_rw(path.c_str()) != 0) return false;
         for (int i = 0; i < 1000; ++i)
           if (tb_write("00", i) != 0) return false;
         return tb_write("00", 0) == -1;
       },
       TB_ERR_LIMIT, 0, "staged edits cap reached (1000)"},
      {"cut short",
       [&] {
         // A file of its own, so that the other rows keep their 100 bytes. Offset 50000 was valid
         // at opening and lies far past the 10 bytes left.
         const std::string cut = dir.write("cut", std::string(100000, 'c'));
         if (tb_open(cut.c_str()) != 0 || truncate(cut.c_str(), 10) != 0) return false;
         return tb_page(50000, 1, nullptr)[0] == '\0';
       },
       TB_ERR_CHANGED_ON_DISK, 0, "file changed on disk: "},
  };
  for (const Failure &f : failures) {
    // Each row starts with no file open and no error kept, so a code left by the row before cannot
    // satisfy it; a row that needs a file opens it itself.
    tb_close();
    EXPECT_TRUE(f.call()) << f.name;
    EXPECT_EQ(tb_last_error_code(), f.code) << f.name << ": " << tb_last_error();
    EXPECT_EQ(tb_last_errno(), f.sys_errno) << f.name << ": " << tb_last_error();
    EXPECT_EQ(std::string(tb_last_error()).substr(0, f.text_start.size()), f.text_start) << f.name;
    // Success keeps them; closing clears them with the text.
    EXPECT_EQ(tb_version()[0] != '\0', true);
    EXPECT_EQ(tb_last_error_code(), f.code) << f.name;
    tb_close();
    EXPECT_EQ(tb_last_error_code(), TB_OK) << f.name;
    EXPECT_EQ(tb_last_errno(), 0) << f.name;
  }
}

TEST(ErrorCodes, ADirectoryOpenedByTheDefaultHandleKeepsItsTextAndGetsItsCode) {
  tbtest::TempDir dir;
  if (tb_open(dir.path().c_str()) == 0) {
    // A file system that gives directories a size of 0 lets them open as
    // empty files: nothing to check there.
    EXPECT_EQ(tb_file_size(), 0);
    // GTEST_SKIP returns from the test, so the handle has to be closed first.
    tb_close();
    GTEST_SKIP() << "directories have no size here";
  }
  // The text gives mmap's own reason, ENODEV, while the stored errno is EISDIR: here the two
  // differ on purpose.
  EXPECT_EQ(std::string(tb_last_error()), "mmap failed: " + dir.path() + " (" + std::strerror(ENODEV) + ")");
  EXPECT_EQ(tb_last_error_code(), TB_ERR_IS_DIRECTORY);
  EXPECT_EQ(tb_last_errno(), EISDIR);
}

TEST(ErrorCodes, TheSummarysWarningOnSuccessHasItsCode) {
  tbtest::TempDir dir;
  const std::string path = dir.write("f", std::string("abc"));
  // Each "/." names the same directory again, so the path grows past 1100 bytes, still opens the
  // same file and has no overlong component.
  std::string spelled = dir.path();
  while (spelled.size() < 1100) spelled += "/.";
  spelled += "/f";
  ASSERT_EQ(tb_open(spelled.c_str()), 0) << tb_last_error();
  EXPECT_NE(tb_info_json()[0], '\0');
  EXPECT_STREQ(tb_last_error(), "path too long to JSON-escape");
  // The same code as for a name too long to open, but with errno 0, since no system call failed.
  EXPECT_EQ(tb_last_error_code(), TB_ERR_PATH_TOO_LONG);
  EXPECT_EQ(tb_last_errno(), 0);
  tb_close();
}

TEST(ErrorCodes, AreKeptPerThread) {
  tb_close();
  EXPECT_EQ(tb_page(0, 1, nullptr)[0], '\0');
  int other_code = -1, other_errno = -1;
  std::thread([&] {
    // Read before this thread fails at anything: a state shared between threads would show the
    // first thread's TB_ERR_NO_FILE here.
    other_code = tb_last_error_code();
    tb_open("/nonexistent/x");
    other_errno = tb_last_errno();
  }).join();
  EXPECT_EQ(other_code, TB_OK);
  EXPECT_EQ(other_errno, ENOENT);
  // The failed open in the other thread must not have replaced this thread's code or errno.
  EXPECT_EQ(tb_last_error_code(), TB_ERR_NO_FILE);
  EXPECT_EQ(tb_last_errno(), 0);
}

}  // namespace
