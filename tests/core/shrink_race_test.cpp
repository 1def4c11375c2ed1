// Another process cuts the open file (or the file compared with) at a random
// moment while a long call reads it: the call returns its result or fails
// with "file changed on disk: PATH", and never dies of a signal. Each run is
// a child process, so that a signal is seen here rather than ending the test
// program.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include "support/temp_files.h"
#include "tbhex.h"

namespace {

constexpr std::int64_t kData = std::int64_t{32} << 20;
constexpr std::int64_t kBigRead = std::int64_t{1} << 30;
constexpr int kRuns = 50;

double now() {
  timespec ts {};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// Makes the file at `path`, whole up to `from`, whole again: the bytes of
// `master` up to kData, then a hole up to `size`.
void restore(const std::string &master, const std::string &path, std::int64_t from, std::int64_t size) {
  const int in = open(master.c_str(), O_RDONLY | O_CLOEXEC);
  const int out = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(in, 0);
  ASSERT_GE(out, 0);
  ASSERT_EQ(ftruncate(out, from), 0);
  loff_t src = from, at = from;
  while (at < kData) {
    ssize_t n = copy_file_range(in, &src, out, &at, static_cast<std::size_t>(kData - at), 0);
    ASSERT_GT(n, 0) << std::strerror(errno);
  }
  ASSERT_EQ(ftruncate(out, size), 0);
  close(in);
  close(out);
}

enum Outcome { kDone = 0, kChanged = 2, kOtherFailure = 3, kNoOpen = 4 };

// A child process that makes one call per run: told to go, it opens `path`,
// says it is ready, makes the call and sends back its outcome. One child for
// all the runs, so that each run costs the call alone; a signal ends it, and
// the run that saw it says which.
class Caller {
 public:
  Caller(const std::string &path, const std::function<int()> &call) {
    int to_child[2], from_child[2];
    if (pipe2(to_child, O_CLOEXEC) != 0 || pipe2(from_child, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      char go;
      while (read(to_child[0], &go, 1) == 1) {
        char c = tb_open(path.c_str()) == 0 ? 'r' : 'n';
        if (write(from_child[1], &c, 1) != 1 || c == 'n') _exit(kNoOpen);
        c = static_cast<char>(call());
        if (write(from_child[1], &c, 1) != 1) _exit(kNoOpen);
        tb_close();
      }
      _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    to_ = to_child[1];
    from_ = from_child[0];
  }
  ~Caller() {
    close(to_);
    close(from_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  // One run: once the child is ready, waits `delay` seconds and cuts `cut`
  // to `cut_to` bytes (not when delay is negative). The outcome, or -1 with
  // `why` saying how the child ended.
  int run(double delay, const std::string &cut, std::int64_t cut_to, double *seconds, std::string *why) {
    char c = 'g';
    if (pid_ <= 0 || write(to_, &c, 1) != 1 || read(from_, &c, 1) != 1 || c != 'r') return ended(why);
    const double start = now();
    if (delay >= 0) {
      const timespec ts{static_cast<time_t>(delay), static_cast<long>((delay - static_cast<time_t>(delay)) * 1e9)};
      nanosleep(&ts, nullptr);
      if (truncate(cut.c_str(), cut_to) != 0) ADD_FAILURE() << "truncate: " << std::strerror(errno);
    }
    if (read(from_, &c, 1) != 1) return ended(why);
    *seconds = now() - start;
    return c;
  }

 private:
  int ended(std::string *why) {
    int status = 0;
    if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_) {
      pid_ = -1;
      *why = WIFSIGNALED(status) ? "killed by signal " + std::to_string(WTERMSIG(status))
                                 : "exited with " + std::to_string(WEXITSTATUS(status));
    } else {
      *why = "lost";
    }
    return -1;
  }

  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
};

// The child's verdict on a call that failed: the message must be the one a
// cut file gives.
int failed_with(const std::string &changed) {
  return tb_last_error() == changed ? kChanged : kOtherFailure;
}

class ShrinkRace : public ::testing::Test {
 protected:
  void SetUp() override {
    master = dir.write("master", tbtest::random_bytes(static_cast<std::size_t>(kData), 8));
    path = dir.file("f");
    other = dir.file("other");
  }

  // kRuns runs of `call` over files of `size` bytes (kData of data, then a
  // hole), each cut at a random moment of the call to a random length from
  // `lowest` on, and made whole again for the next; `cut_other` cuts the file
  // compared with. The moments are drawn within the shortest time the call
  // took uncut, so that most cuts land inside it however loaded the machine.
  void race(const char *what, const std::function<int()> &call, std::int64_t size, std::int64_t lowest,
            bool cut_other = false) {
    restore(master, path, 0, size);
    restore(master, other, 0, size);
    Caller caller(path, call);
    double shortest = 1e9, seconds = 0;
    std::string why;
    // The first run warms the caches (and makes the child's buffers).
    for (int warm = 0; warm < 3; ++warm) {
      ASSERT_EQ(caller.run(-1, "", 0, &seconds, &why), kDone) << what << ": uncut run failed " << why;
      if (warm > 0) shortest = std::min(shortest, seconds);
    }
    std::mt19937 rng(static_cast<unsigned>(size));
    int changed = 0;
    for (int run = 0; run < kRuns; ++run) {
      const std::string &cut = cut_other ? other : path;
      const std::int64_t cut_to = lowest + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(size - lowest));
      const double moment = std::uniform_real_distribution<double>(0, shortest)(rng);
      const int outcome = caller.run(moment, cut, cut_to, &seconds, &why);
      ASSERT_NE(outcome, -1) << what << ", run " << run << ": the child " << why;
      ASSERT_TRUE(outcome == kDone || outcome == kChanged) << what << ", run " << run << ": outcome " << outcome;
      changed += outcome == kChanged;
      if (outcome == kDone) shortest = std::min(shortest, seconds);  // it ran faster than the cut
      restore(master, cut, cut_to, size);
    }
    // Most cuts land while the call runs; a few may come after it.
    EXPECT_GE(changed, kRuns / 10) << what << ": too few runs cut during the call (" << shortest << " s uncut)";
  }

  tbtest::TempDir dir;
  std::string master, path, other;
};

TEST_F(ShrinkRace, Search) {
  const std::string changed = "file changed on disk: " + path;
  race("tb_search", [&] {
    return tb_search("ascii", "QzXvKpWmRtYbNcLdHgFs", 0) == 0 ? kDone : failed_with(changed);
  }, kData, 0);
}

TEST_F(ShrinkRace, Comparison) {
  for (bool cut_other : {false, true}) {
    const std::string changed = "file changed on disk: " + (cut_other ? other : path);
    race(cut_other ? "tb_compare, the other file cut" : "tb_compare, the open file cut", [&] {
      return tb_compare(other.c_str()) == 0 ? kDone : failed_with(changed);
    }, kData, 0, cut_other);
  }
}

TEST_F(ShrinkRace, EntropyProfile) {
  const std::string changed = "file changed on disk: " + path;
  race("tb_entropy_json", [&] { return *tb_entropy_json() != '\0' ? kDone : failed_with(changed); }, kData, 0);
}

// A read of 1 GiB in one call, of 32 MiB of data and a hole, cut in its last
// 64 MiB (so that the file is made whole again quickly: the hole's zero pages
// read back into the page cache cost more than data).
TEST_F(ShrinkRace, GibibyteRead) {
  const std::string changed = "file changed on disk: " + path;
  void *buffer = nullptr;
  race("tb_read of 1 GiB", [&] {
    if (buffer == nullptr) {  // the child's, made by its first run
      buffer = mmap(nullptr, kBigRead, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
      if (buffer == MAP_FAILED) return static_cast<int>(kOtherFailure);
    }
    return tb_read(0, buffer, kBigRead) == kBigRead ? kDone : failed_with(changed);
  }, kBigRead, kBigRead - kBigRead / 16);
}

}  // namespace
