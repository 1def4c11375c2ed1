// Opening, closing and the per-thread error channel.
#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <string>
#include <chrono>
#include <ctime>
#include <thread>

#include "core/fd.h"
#include "core/state.h"
#include "support/default_file.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

// Most tests here call the public functions and then look straight into S, the state behind the
// default file, to see what an open or close left there. S outlives a single test, so TearDown
// closes the file, and it runs before dir is destroyed.
class FileState : public ::testing::Test {
 protected:
  void TearDown() override { tb_close(); }
  tbtest::TempDir dir;
};

TEST_F(FileState, OpensReadOnlyAndWritableThroughAPrivateMapping) {
  std::string path = dir.write("a", "hello");
  ASSERT_EQ(tb_open(path.c_str()), 0);
  EXPECT_EQ(S.is_open, 1u);
  EXPECT_EQ(S.is_rw, 0u);
  EXPECT_EQ(S.map_len, 5);
  EXPECT_EQ(std::memcmp(S.map, "hello", 5), 0);
  EXPECT_STREQ(S.path, path.c_str());
  // Opens again without closing, so the second open has to replace the first.
  ASSERT_EQ(tb_open_rw(path.c_str()), 0);
  EXPECT_EQ(S.is_rw, 1u);
  EXPECT_EQ(tb_file_size(), 5);
  tb_close();
  EXPECT_EQ(S.is_open, 0u);
  EXPECT_EQ(S.map, nullptr);
  EXPECT_EQ(S.path, nullptr);
  // With no file open the size is -1; 0 is kept for an open file that is empty.
  EXPECT_EQ(tb_file_size(), -1);
  EXPECT_EQ(tbtest::read_file(path), tbtest::Bytes({'h', 'e', 'l', 'l', 'o'}));
}

// Memory and swap in bytes, from /proc/meminfo.
std::int64_t memory_and_swap() {
  std::ifstream f("/proc/meminfo");
  std::string key;
  std::int64_t kib = 0, total = 0;
  std::string unit;
  // Reads name, number and unit as triples. The loop ends at the first line without a unit, which
  // in this file comes after the two lines wanted. If the file cannot be read the total is 0.
  while (f >> key >> kib >> unit)
    if (key == "MemTotal:" || key == "SwapTotal:") total += kib * 1024;
  return total;
}

// The size is the larger of 64 GiB and twice memory plus swap: 24 GiB of both gives 64 GiB, 64 GiB
// of both gives 128 GiB.
TEST_F(FileState, WritableOpenOfAFileLargerThanMemoryAndSwap) {
  // Nothing is written through the mapping, so a writable open must not ask
  // the kernel to reserve memory for a private copy of the whole file.
  const std::int64_t size = std::max<std::int64_t>(std::int64_t{64} << 30, 2 * memory_and_swap());
  std::string path = dir.file("sparse");
  {
    UniqueFd fd(open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_GE(fd.get(), 0);
    // ftruncate extends the file with a hole, so it takes almost no disk space. A file system with
    // a smaller size limit refuses, and the test is then skipped.
    if (ftruncate(fd.get(), size) != 0) GTEST_SKIP() << "cannot make a sparse file of " << size << " bytes here";
  }
  ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tb_file_size(), size);
  ASSERT_EQ(tb_write("ab", size - 1), 0) << tb_last_error();
  // Starting from ones, a byte the read failed to fill would show. The hole supplies the 00 and
  // the staged edit the ab.
  unsigned char tail[2] = {1, 1};
  EXPECT_EQ(tb_read(size - 2, tail, 2), 2);
  EXPECT_EQ(tail[0], 0x00);
  EXPECT_EQ(tail[1], 0xab);
}

// mmap refuses a length of zero, so an open file may have a null S.map. Code must test S.is_open,
// not the map, to learn whether a file is open.
TEST_F(FileState, EmptyFileOpensWithoutMapping) {
  ASSERT_EQ(tb_open(dir.write("empty", "").c_str()), 0);
  EXPECT_EQ(S.is_open, 1u);
  EXPECT_EQ(S.map, nullptr);
  EXPECT_EQ(tb_file_size(), 0);
}

// A path that cannot be opened still costs the caller the file opened before, unlike a null path,
// which is turned down with that file kept.
TEST_F(FileState, MissingPathClosesWhatWasOpen) {
  ASSERT_EQ(tb_open(dir.write("a", "x").c_str()), 0);
  std::string missing = dir.file("missing");
  EXPECT_EQ(tb_open(missing.c_str()), -1);
  EXPECT_EQ(std::string(tb_last_error()), "cannot open file: " + missing + " (No such file or directory)");
  EXPECT_EQ(S.is_open, 0u);
  EXPECT_EQ(S.path, nullptr);
  EXPECT_EQ(tb_file_size(), -1);
}

// The one row of a file holding "abc".
constexpr const char *kAbcRow = "[{\"off\":\"0x0000000000000000\",\"bytes_hex\":\"61626300000000000000000000000000\"}]";

TEST_F(FileState, NullPathKeepsTheOpenFile) {
  ASSERT_EQ(tb_open(dir.write("a", "abc").c_str()), 0);
  EXPECT_EQ(tb_open(nullptr), -1);
  EXPECT_STREQ(tb_last_error(), "NULL path");
  EXPECT_EQ(tb_open_rw(nullptr), -1);
  EXPECT_EQ(tb_file_size(), 3);
  EXPECT_STREQ(tb_page(0, 1, "raw"), kAbcRow);
}

TEST_F(FileState, DirectoryFailsToMap) {
  EXPECT_EQ(tb_open(dir.path().c_str()), -1);
  std::string err = tb_last_error();
  // A directory opens and has a size, but cannot be mapped.
  EXPECT_EQ(err.rfind("mmap failed: " + dir.path() + " (", 0), 0u) << err;
  EXPECT_EQ(S.is_open, 0u);
}

// A plain read-only open of a FIFO waits for a writer, and none ever comes here, so a blocking
// open would hang the test.
TEST_F(FileState, FifoAndDevNullOpenAsEmptyWithoutBlocking) {
  std::string fifo = dir.file("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(tb_open(fifo.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tb_file_size(), 0);
  ASSERT_EQ(tb_open_rw("/dev/null"), 0) << tb_last_error();
  EXPECT_EQ(tb_file_size(), 0);
}

using tbtest::open_descriptors;

// The descriptor that opening makes stays open, read-only, non-blocking and
// close-on-exec, on the very file opened, until the file is released; a
// failed opening or a new one leaves no other descriptor behind.
TEST_F(FileState, TheReadOnlyDescriptorLivesAsLongAsTheOpenFile) {
  std::string path = dir.write("a", "abc");
  std::string empty = dir.write("empty", "");
  const int before = open_descriptors();
  // Round 0 opens read-only and round 1 writable. Each open replaces the one before, so the count
  // must stay at one above the baseline.
  for (int round = 0; round < 2; ++round) {
    for (const std::string &p : {path, empty}) {
      SCOPED_TRACE(p);
      ASSERT_EQ(round == 0 ? tb_open(p.c_str()) : tb_open_rw(p.c_str()), 0);
      EXPECT_EQ(open_descriptors(), before + 1);
      ASSERT_GE(S.fd, 0);
      int flags = fcntl(S.fd, F_GETFL);
      // The access mode is a field to be masked out, and O_RDONLY is 0, so it cannot be tested as
      // a single bit like O_NONBLOCK.
      EXPECT_EQ(flags & O_ACCMODE, O_RDONLY);
      EXPECT_NE(flags & O_NONBLOCK, 0);
      EXPECT_NE(fcntl(S.fd, F_GETFD) & FD_CLOEXEC, 0);
      struct stat by_fd {}, by_path {};
      ASSERT_EQ(fstat(S.fd, &by_fd), 0);
      ASSERT_EQ(stat(p.c_str(), &by_path), 0);
      EXPECT_EQ(by_fd.st_ino, by_path.st_ino);
      EXPECT_EQ(S.ino, by_path.st_ino);
      EXPECT_EQ(S.dev, by_path.st_dev);
    }
  }
  EXPECT_EQ(tb_open(dir.file("missing").c_str()), -1);
  EXPECT_EQ(S.fd, -1);
  EXPECT_EQ(open_descriptors(), before);
  // A file is open again before the directory is tried, so that failure has both the old
  // descriptor and its own to give back.
  ASSERT_EQ(tb_open(path.c_str()), 0);
  EXPECT_EQ(tb_open(dir.path().c_str()), -1) << "a directory cannot be mapped";
  EXPECT_EQ(open_descriptors(), before);
  ASSERT_EQ(tb_open(path.c_str()), 0);
  tb_close();
  EXPECT_EQ(S.fd, -1);
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(FileState, ErrorTextPersistsUntilReleaseAndStaysPerThread) {
  std::string path = dir.write("a", "abc");
  ASSERT_EQ(tb_open(path.c_str()), 0);
  ASSERT_EQ(tb_open(nullptr), -1);
  EXPECT_STREQ(tb_page(0, 1, "raw"), kAbcRow);
  EXPECT_STREQ(tb_last_error(), "NULL path");  // success leaves it alone

  std::string seen_by_other = "unset";
  std::thread([&] { seen_by_other = tb_last_error(); }).join();
  EXPECT_EQ(seen_by_other, "");

  // The default file is shared between threads but the message is not: a close on the other thread
  // must leave this thread's text in place.
  std::thread([] {
    tb_close();
    tb_page(0, 1, nullptr);  // fails on that thread only
  }).join();
  EXPECT_STREQ(tb_last_error(), "NULL path");
  EXPECT_EQ(tb_open(path.c_str()), 0);
  EXPECT_STREQ(tb_last_error(), "");
  ASSERT_EQ(tb_open(nullptr), -1);
  tb_close();
  EXPECT_STREQ(tb_last_error(), "");
}

TEST(ErrorText, LongMessagesAreCutTo1023Characters) {
  tb_close();
  std::string longpath = "/nonexistent/" + std::string(2000, 'x');
  EXPECT_EQ(tb_open(longpath.c_str()), -1);
  std::string err = tb_last_error();
  // The prefix and path alone make 18 + 13 + 2000 = 2031 characters, so the cut falls inside the
  // path and the system's reason is lost.
  EXPECT_EQ(err.size(), 1023u);
  EXPECT_EQ(err.rfind("cannot open file: /nonexistent/xxx", 0), 0u);
}

// Rounds down to whole milliseconds: 12 s and 345678901 ns give 12345.
int64_t monotonic_millis() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

// Read between two readings of the monotonic clock in milliseconds, the
// engine's clock must lie between them: another clock, or another unit, falls
// outside.
TEST(Clock, IsTheMonotonicClockInMilliseconds) {
  for (int i = 0; i < 100; ++i) {
    int64_t before = monotonic_millis();
    int64_t now = tq_now_millis();
    int64_t after = monotonic_millis();
    ASSERT_LE(before, now);
    ASSERT_LE(now, after);
  }
}

TEST(Clock, AdvancesAcrossASleepAndNeverGoesBack) {
  int64_t start = tq_now_millis();
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  int64_t later = tq_now_millis();
  // Rounding both readings down cannot lose a millisecond here: if the times are at least 30 ms
  // apart, so are their whole parts.
  EXPECT_GE(later - start, 30);
  int64_t last = later;
  for (int i = 0; i < 100000; ++i) {
    int64_t now = tq_now_millis();
    // Equal readings are allowed, since many calls fall within one millisecond.
    ASSERT_GE(now, last);
    last = now;
  }
}

}  // namespace
