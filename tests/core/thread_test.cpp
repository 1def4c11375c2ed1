// Host threads that take turns under the host's own mutex, as the library asks:
// every text-returning function and the error text give each thread its own
// result, which no other thread's calls touch until that same thread calls
// again. Built also with ThreadSanitizer (./dev test runs that build of this
// program alone), which reports any write of one thread into another's buffer.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <barrier>
#include <chrono>
#include <condition_variable>
#include <cstring>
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
  bool per_thread = true;  // a buffer of the thread's own (the version is one constant text)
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
    {"tb_inspect_json", [](int t, int r) { return tb_inspect_json(t * 100 + r); }},
    {"tb_version", [](int, int) { return tb_version(); }, false},
};
constexpr int kCallCount = sizeof kCalls / sizeof kCalls[0];

// What each call gives for each thread and round, taken on the calling
// thread beforehand.
std::vector<std::vector<std::vector<std::string>>> expected(int threads, int rounds) {
  std::vector<std::vector<std::vector<std::string>>> want(rounds, std::vector<std::vector<std::string>>(threads));
  for (int r = 0; r < rounds; ++r)
    for (int t = 0; t < threads; ++t)
      for (const Call &c : kCalls) want[r][t].push_back(c.run(t, r));
  return want;
}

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
  // Taken on this thread, so that the threads' copies can be told right as
  // well as untouched.
  const auto want = expected(kThreads, kRounds);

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
          if (u != t && (k == kCallCount || kCalls[k].per_thread) && pointers[u][k] == pointers[t][k]) fail("a buffer shared with thread " + std::to_string(u));
      sync.arrive_and_wait();  // pointers of the next round are written after everyone has looked
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back(body, t);
  for (auto &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
}

// A host linked at build time with 64 threads, most of them idle on stacks of
// 64 KiB (which per-thread buffers in static TLS would not even fit); the few
// that call take turns and get their own texts, and the idle ones, which never
// called, find their error text empty.
TEST_F(Threads, SixtyFourThreadsMostlyIdleOnSmallStacks) {
  constexpr int kAll = 64, kBusy = 6, kBusyRounds = 10;
  constexpr std::size_t kIdleStack = 64 << 10, kBusyStack = 256 << 10;
  const auto want = expected(kBusy, kBusyRounds);

  struct Shared {
    std::mutex host, gate;
    std::condition_variable opened;
    bool open = false;
    std::vector<std::string> failures = std::vector<std::string>(kAll);
    const std::vector<std::vector<std::vector<std::string>>> *want;
  } shared;
  shared.want = &want;
  struct Arg {
    Shared *shared;
    int slot;   // its place in `failures`
    int index;  // a busy thread's arguments
  };
  auto idle = [](void *p) -> void * {
    Arg *a = static_cast<Arg *>(p);
    std::unique_lock<std::mutex> lock(a->shared->gate);
    a->shared->opened.wait(lock, [&] { return a->shared->open; });
    lock.unlock();
    if (*tb_last_error() != '\0') a->shared->failures[a->slot] = std::string("error text ") + tb_last_error();
    return nullptr;
  };
  auto busy = [](void *p) -> void * {
    Arg *a = static_cast<Arg *>(p);
    std::string &failed = a->shared->failures[a->slot];
    for (int r = 0; r < kBusyRounds && failed.empty(); ++r) {
      const std::string field = bogus_field(a->index, r);
      std::lock_guard<std::mutex> lock(a->shared->host);
      tb_compare_field(0, field.c_str());
      for (int k = 0; k < kCallCount && failed.empty(); ++k)
        if (kCalls[k].run(a->index, r) != (*a->shared->want)[r][a->index][k])
          failed = std::string(kCalls[k].name) + " round " + std::to_string(r);
      if (tb_last_error() != "unknown field: " + field + " (offset|this_hex|other_hex)")
        failed = std::string("error text ") + tb_last_error();
    }
    return nullptr;
  };

  std::vector<Arg> args(kAll);
  std::vector<pthread_t> threads;
  for (int i = 0; i < kAll; ++i) {
    const bool is_busy = i % (kAll / kBusy) == 0 && i / (kAll / kBusy) < kBusy;
    args[i] = {&shared, i, i / (kAll / kBusy)};
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, is_busy ? kBusyStack : kIdleStack), 0);
    pthread_t th;
    int rc = pthread_create(&th, &attr, is_busy ? +busy : +idle, &args[i]);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(rc, 0) << "thread " << i << ": " << std::strerror(rc);
    threads.push_back(th);
  }
  {
    std::lock_guard<std::mutex> lock(shared.gate);
    shared.open = true;
  }
  shared.opened.notify_all();
  for (pthread_t th : threads) pthread_join(th, nullptr);
  for (int i = 0; i < kAll; ++i) EXPECT_EQ(shared.failures[i], "") << "thread " << i;
}

}  // namespace

namespace {

// Eight threads at once, each on a handle of its own file: views, search,
// staging, undo, comparison, profile and save, while a ninth thread reads the
// progress of every handle. The ThreadSanitizer build runs this too: handles
// share nothing but the library's constant tables.
TEST(HandleThreads, EightThreadsOnEightHandlesOfDifferentFiles) {
  tbtest::TempDir dir;
  std::vector<tb_file *> handles(kThreads);
  std::vector<tbtest::Bytes> contents(kThreads);
  std::vector<std::string> others(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    tbtest::Bytes bytes = tbtest::random_bytes(256 * 1024 + static_cast<std::size_t>(t) * 977, 100 + t);
    for (std::size_t at = 100 + t; at < bytes.size(); at += 5000) std::memcpy(&bytes[at], "NEEDLE", 6);
    contents[t] = bytes;
    const std::string path = dir.write("file" + std::to_string(t), bytes);
    for (int k = 0; k <= t; ++k) bytes[1000 * k + 3] ^= 0xff;
    others[t] = dir.write("other" + std::to_string(t), bytes);
    handles[t] = tbf_open(path.c_str(), 1);
    ASSERT_NE(handles[t], nullptr) << tb_last_error();
  }
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done.load()) {
      for (tb_file *f : handles) {
        std::int64_t total = 0;
        const std::int64_t at = tbf_progress(f, &total);
        if (at < 0 || at > total) ADD_FAILURE() << "progress " << at << " of " << total;
      }
      std::this_thread::yield();
    }
  });
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  std::barrier start(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      tb_file *f = handles[t];
      std::string &failed = failures[t];
      auto check = [&](bool ok, const std::string &what) {
        if (!ok && failed.empty()) failed = what + ": " + tb_last_error();
      };
      tbtest::Bytes model = contents[t];
      const std::int64_t needles = static_cast<std::int64_t>((model.size() - 100 - t + 4999) / 5000);
      for (int round = 0; round < kRounds; ++round) {
        check(tbf_search(f, "ascii", "NEEDLE", 0) == 0 && tbf_search_total(f) == needles, "search");
        check(tbf_search_next(f) == 100 + t, "first match");
        const unsigned char b = static_cast<unsigned char>(round);
        check(tbf_insert_bytes(f, 50, &b, 1) == 0, "insert");
        model.insert(model.begin() + 50, b);
        check(tbf_write(f, "ff", 60) == 0, "write");
        model[60] = 0xff;
        if (round % 3 == 0) {
          check(tbf_undo(f) == 0 && tbf_redo(f) == 0, "undo and redo");
        }
        tbtest::Bytes got(4096);
        const std::int64_t at = 1000 * round;
        check(tbf_read(f, at, got.data(), 4096) == 4096 && std::equal(got.begin(), got.end(), model.begin() + at),
              "read");
        check(std::string(tbf_page(f, at, 4, "raw")).find("\"bytes_hex\":\"") != std::string::npos, "page");
        check(tbf_compare(f, others[t].c_str()) == 0 && tbf_compare_count(f) == t + 1, "compare");
        check(tbf_entropy_json(f)[0] == '{' && tbf_info_json(f)[0] == '{', "entropy and summary");
        check(tbf_staged_count(f) == 2 * (round + 1), "staged count");
      }
      const std::string saved = dir.file("saved" + std::to_string(t));
      check(tbf_save(f, saved.c_str()) == 0, "save");
      check(tbtest::read_file(saved) == model, "saved bytes");
    });
  }
  for (auto &th : threads) th.join();
  done.store(true);
  watcher.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], "") << "thread " << t;
  for (tb_file *f : handles) tbf_close(f);
}

}  // namespace

namespace {

// Cancels and progress reads from another thread while passes run: each
// search either ends or stops with "cancelled", and ThreadSanitizer sees the
// handle's signals shared only through atomics.
TEST(HandleThreads, CancelsFromAnotherThreadStopPassesCleanly) {
  tbtest::TempDir dir;
  const std::string path = dir.write("f", tbtest::random_bytes(8 << 20, 11));
  tb_file *f = tbf_open(path.c_str(), 0);
  ASSERT_NE(f, nullptr);
  std::atomic<bool> done{false};
  std::thread canceller([&] {
    while (!done.load()) {
      std::int64_t total = 0;
      tbf_progress(f, &total);
      tbf_cancel(f);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  });
  int cancelled = 0;
  for (int i = 0; i < 40; ++i) {
    const int rc = tbf_search(f, "hex", "00 11 22 33 44 55", 0);
    if (rc != 0) {
      EXPECT_STREQ(tb_last_error(), "cancelled");
      ++cancelled;
    }
  }
  done.store(true);
  canceller.join();
  EXPECT_GT(cancelled, 0);
  tbf_close(f);
}

}  // namespace
