// Cancel and progress: a pass that another thread cancels stops with
// "cancelled", a cancel made before a pass stops that pass, a save stops
// before its commit point with the target as it was.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;

// A file of `size` pseudo-random bytes written whole, so that no part of it
// is a hole a pass would skip unread.
std::string random_file(const tbtest::TempDir &dir, const std::string &name, std::int64_t size) {
  const std::string path = dir.file(name);
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) throw std::runtime_error("cannot create " + path);
  std::vector<std::uint64_t> block(1 << 17);  // 1 MiB
  std::uint64_t x = 0x9e3779b97f4a7c15u;
  for (std::int64_t done = 0; done < size;) {
    for (auto &w : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      w = x;
    }
    const std::int64_t n = std::min<std::int64_t>(size - done, static_cast<std::int64_t>(block.size() * 8));
    if (write(fd, block.data(), static_cast<std::size_t>(n)) != n) throw std::runtime_error("short write");
    done += n;
  }
  close(fd);
  return path;
}

TEST(Cancel, AnotherThreadStopsASearchOfAGibibyteWhileItsProgressRises) {
  tbtest::TempDir dir;
  const std::string path = random_file(dir, "big", std::int64_t{1} << 30);
  tb_file *f = tbf_open(path.c_str(), 0);
  ASSERT_NE(f, nullptr) << tb_last_error();
  std::atomic<bool> started{false};
  std::vector<std::int64_t> seen;
  std::int64_t total_seen = 0;
  std::thread canceller([&] {
    while (!started.load()) std::this_thread::yield();
    // The window opens once the search has read something, and stays open
    // for 20 ms and until three readings differ, so that a loaded machine
    // that leaves the searching thread unscheduled for a while does not
    // shorten what is watched. Five seconds bound the wait should the
    // search never report.
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::int64_t total = 0;
    while (tbf_progress(f, &total) == 0 && std::chrono::steady_clock::now() < give_up) std::this_thread::yield();
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
    while ((std::chrono::steady_clock::now() < until || seen.size() < 3) && std::chrono::steady_clock::now() < give_up) {
      const std::int64_t done = tbf_progress(f, &total);
      if (seen.empty() || done != seen.back()) seen.push_back(done);
      total_seen = total;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    tbf_cancel(f);
  });
  started.store(true);
  // Eight bytes that a random file holds about once in 2^64 positions.
  const int rc = tbf_search(f, "hex", "00 11 22 33 44 55 66 77", 0);
  canceller.join();
  EXPECT_EQ(rc, -1) << "the search ended before it was cancelled";
  EXPECT_STREQ(tb_last_error(), "cancelled");
  EXPECT_EQ(tb_last_error_code(), TB_ERR_CANCELLED);
  EXPECT_EQ(tb_last_errno(), 0);
  EXPECT_EQ(tbf_search_count(f), 0);
  EXPECT_EQ(total_seen, (std::int64_t{1} << 30) - 7);
  ASSERT_GE(seen.size(), 3u) << "progress did not rise while the search ran";
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  std::int64_t total = 0;
  EXPECT_LT(tbf_progress(f, &total), total) << "stopped before the end";
  // The cancel was consumed: the next pass runs to its end.
  ASSERT_EQ(tbf_search(f, "hex", "00 11 22 33 44 55 66 77", (std::int64_t{1} << 30) - 4096), 0) << tb_last_error();
  EXPECT_EQ(tbf_progress(f, &total), total);
  tbf_close(f);
}

TEST(Cancel, ACancelBeforeAPassStopsThatPass) {
  tbtest::TempDir dir;
  const std::string path = dir.write("f", tbtest::random_bytes(100000, 3));
  const std::string other = dir.write("g", tbtest::random_bytes(100000, 4));
  tb_file *f = tbf_open(path.c_str(), 0);
  ASSERT_NE(f, nullptr);
  struct Pass {
    const char *name;
    std::function<bool()> fails;
  };
  const std::vector<Pass> passes = {
      {"search", [&] { return tbf_search(f, "ascii", "x", 0) == -1; }},
      {"compare", [&] { return tbf_compare(f, other.c_str()) == -1; }},
      {"entropy", [&] { return tbf_entropy_json(f)[0] == '\0'; }},
      {"summary", [&] { return tbf_info_json(f)[0] == '\0'; }},
      {"align", [&] { return tbf_align(f, other.c_str()) == -1; }},
  };
  for (const Pass &p : passes) {
    tbf_cancel(f);
    std::int64_t total = 0;
    tbf_progress(f, &total);  // neither of the two is a pass that takes the cancel
    tbf_cancel(f);
    EXPECT_TRUE(p.fails()) << p.name;
    EXPECT_STREQ(tb_last_error(), "cancelled") << p.name;
    EXPECT_EQ(tb_last_error_code(), TB_ERR_CANCELLED) << p.name;
    EXPECT_FALSE(p.fails()) << p.name << ": one cancel stops one pass";
  }
  // Only the handle cancelled is stopped.
  tb_file *g = tbf_open(path.c_str(), 0);
  tbf_cancel(f);
  EXPECT_EQ(tbf_search(g, "ascii", "x", 0), 0);
  EXPECT_EQ(tbf_search(f, "ascii", "x", 0), -1);
  tbf_close(g);
  tbf_close(f);
  // After a pass, its figures: the summary samples both ends of a large file.
  const std::string large = dir.write("large", tbtest::random_bytes(5 << 20, 6));
  f = tbf_open(large.c_str(), 0);
  ASSERT_NE(tbf_info_json(f)[0], '\0');
  std::int64_t total = 0;
  EXPECT_EQ(tbf_progress(f, &total), 2 << 20);
  EXPECT_EQ(total, 2 << 20);
  ASSERT_NE(tbf_histogram_json(f)[0], '\0');
  EXPECT_EQ(tbf_progress(f, &total), 5 << 20);
  EXPECT_EQ(total, 5 << 20);
  tbf_close(f);
  tbf_cancel(nullptr);
  EXPECT_EQ(tbf_progress(nullptr, nullptr), -1);
}

TEST(Cancel, ASignalHandlerMayCancel) {
  tbtest::TempDir dir;
  const std::string path = dir.write("f", tbtest::random_bytes(5000, 3));
  ASSERT_EQ(tb_open(path.c_str()), 0);
  struct sigaction sa {}, old {};
  sa.sa_handler = [](int) { tb_cancel(); };
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  ASSERT_EQ(raise(SIGUSR1), 0);
  EXPECT_EQ(tb_search("ascii", "x", 0), -1);
  EXPECT_STREQ(tb_last_error(), "cancelled");
  EXPECT_EQ(tb_search("ascii", "x", 0), 0);
  sigaction(SIGUSR1, &old, nullptr);
  tb_close();
}

// A save cancelled before its commit point leaves the target as it was and
// the journal staged; the next save writes it.
TEST(Cancel, ASaveStopsBeforeItsCommitPoint) {
  tbtest::TempDir dir;
  const Bytes bytes = tbtest::random_bytes(70000, 9);
  const std::string path = dir.write("f", bytes);
  const std::string existing = dir.write("existing", std::string("old content"));
  const std::string missing = dir.file("missing");
  tb_file *f = tbf_open(path.c_str(), 1);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(tbf_insert(f, "ab cd", 10), 0);
  const std::string listing = tbf_staged_json(f);
  for (const std::string &target : {existing, missing, std::string()}) {
    const Bytes before = target.empty() ? bytes : tbtest::read_file(target);
    tbf_cancel(f);
    EXPECT_EQ(tbf_save(f, target.empty() ? nullptr : target.c_str()), -1) << target;
    EXPECT_STREQ(tb_last_error(), "cancelled") << target;
    EXPECT_EQ(tb_last_error_code(), TB_ERR_CANCELLED) << target;
    if (target == missing)
      EXPECT_NE(access(missing.c_str(), F_OK), 0);
    else
      EXPECT_EQ(tbtest::read_file(target.empty() ? path : target), before) << target;
    EXPECT_EQ(std::string(tbf_staged_json(f)), listing) << target;
  }
  EXPECT_EQ(tbtest::names_in(dir.path()), (std::set<std::string>{"existing", "f"})) << "a cancelled save left a file behind";
  ASSERT_EQ(tbf_save(f, nullptr), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(path).size(), bytes.size() + 2);
  tbf_close(f);
}

}  // namespace
