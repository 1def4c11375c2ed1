// Host threads that take turns under the host's own mutex, as the library asks:
// every text-returning function and the error text give each thread its own
// result, which no other thread's calls touch until that same thread calls
// again. Built also with ThreadSanitizer (./dev test runs that build of this
// program alone), which reports any write of one thread into another's buffer.
#include <gtest/gtest.h>

#include <barrier>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/temp_files.h"
#include "tbhex.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20;

// One text-returning call with its arguments chosen by thread and round.
struct Call {
  const char *name;
  const char *(*run)(int thread, int round);
};

std::string bogus_field(int thread, int round) { return "bogus-" + std::to_string(thread) + "-" + std::to_string(round); }

const Call kCalls[] = {
    {"tb_page", [](int t, int r) { return tb_page(16 * (t + kThreads * r), 1 + t, t % 2 ? "raw" : nullptr); }},
    {"tb_ascii_only", [](int t, int r) { return tb_ascii_only(16 * (t + r), 1 + r % 3); }},
    {"tb_info_json", [](int, int) { return tb_info_json(); }},
    {"tb_search_field", [](int t, int r) { return tb_search_field(t + r, r % 2 ? "context_hex" : "context_ascii"); }},
    {"tb_staged_json", [](int, int) { return tb_staged_json(); }},
    {"tb_compare_field", [](int t, int r) { return tb_compare_field((t + r) % 2, t % 2 ? "this_hex" : "offset"); }},
    {"tb_entropy_json", [](int, int) { return tb_entropy_json(); }},
};
constexpr int kCallCount = sizeof kCalls / sizeof kCalls[0];

class Threads : public ::testing::Test {
 protected:
  void SetUp() override {
    tbtest::Bytes bytes = tbtest::random_bytes(64 * 1024, 5);
    for (std::size_t at = 0; at < bytes.size(); at += 1000) bytes[at] = 0x7E;  // matches to serve
    std::string path = dir.write("file", bytes);
    bytes[7] ^= 1;
    bytes[9000] ^= 1;
    std::string other = dir.write("other", bytes);
    ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
    ASSERT_EQ(tb_write("de ad", 3), 0);
    ASSERT_EQ(tb_insert("01 02 03", 40000), 0);
    ASSERT_EQ(tb_search("hex", "7e", 0), 0);
    ASSERT_GT(tb_search_count(), kThreads + kRounds);
    ASSERT_EQ(tb_compare(other.c_str()), 0);
    ASSERT_EQ(tb_compare_count(), 2);
  }
  void TearDown() override { tb_close(); }
  tbtest::TempDir dir;
};

TEST_F(Threads, EachThreadKeepsItsOwnTextsAndError) {
  // What each call gives, taken on this thread, so that the threads' copies
  // can be told right as well as untouched.
  std::vector<std::vector<std::vector<std::string>>> want(kRounds);
  for (int r = 0; r < kRounds; ++r) {
    want[r].resize(kThreads);
    for (int t = 0; t < kThreads; ++t)
      for (const Call &c : kCalls) want[r][t].push_back(c.run(t, r));
  }

  std::mutex host;  // the host's own lock: the library takes none
  std::barrier sync(kThreads);
  std::vector<std::string> failures(kThreads);
  std::vector<std::vector<const char *>> pointers(kThreads, std::vector<const char *>(kCallCount + 1));
  auto body = [&](int t) {
    auto fail = [&](const std::string &what) {
      if (failures[t].empty()) failures[t] = what;
    };
    for (int r = 0; r < kRounds; ++r) {
      std::vector<const char *> got(kCallCount);
      const std::string field = bogus_field(t, r);
      {
        std::lock_guard<std::mutex> lock(host);
        // A failure of this thread's own, with a text no other thread makes;
        // the successes that follow leave it in place.
        if (*tb_search_field(0, field.c_str()) != '\0') fail("the bogus field gave a text");
        for (int k = 0; k < kCallCount; ++k) got[k] = kCalls[k].run(t, r);
      }
      const char *error = tb_last_error();
      for (int k = 0; k < kCallCount; ++k) pointers[t][k] = got[k];
      pointers[t][kCallCount] = error;
      // Every other thread now takes its turn, writing its own results.
      sync.arrive_and_wait();
      for (int k = 0; k < kCallCount; ++k)
        if (got[k] != want[r][t][k])
          fail(std::string(kCalls[k].name) + " round " + std::to_string(r) + ": " + std::string(got[k]).substr(0, 80));
      const std::string want_error = "unknown field: " + field + " (offset|context_hex|context_ascii)";
      if (error != want_error) fail("round " + std::to_string(r) + ": error text " + error);
      if (std::string(tb_last_error()) != want_error) fail("tb_last_error changed: " + std::string(tb_last_error()));
      for (int u = 0; u < kThreads; ++u)
        for (int k = 0; k <= kCallCount; ++k)
          if (u != t && pointers[u][k] == pointers[t][k]) fail("a buffer shared with thread " + std::to_string(u));
      sync.arrive_and_wait();  // pointers of the next round are written after everyone has looked
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

}  // namespace
