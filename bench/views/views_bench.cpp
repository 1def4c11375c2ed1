// Times page rendering against xxd, and open plus summary on files of two sizes.
// usage: views_bench FILE_64MIB FILE_1GIB
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tbhex.h"

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

template <typename F>
double median_of(int runs, F &&f) {
  std::vector<double> t;
  for (int i = 0; i < runs; ++i) t.push_back(f());
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Runs argv with its output going to a pipe that is drained here; returns
// the wall time.
double time_peer(std::vector<std::string> args) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto t0 = Clock::now();
  pid_t pid;
  if (posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ) != 0) return -1;
  close(fds[1]);
  static char sink[1 << 16];
  while (read(fds[0], sink, sizeof sink) > 0) {
  }
  int status;
  waitpid(pid, &status, 0);
  double s = seconds_since(t0);
  close(fds[0]);
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

double render_all_pages(const char *path) {
  auto t0 = Clock::now();
  tb_open(path);
  int64_t size = tb_file_size();
  std::size_t bytes = 0;
  for (int64_t off = 0; off < size; off += 16000) bytes += std::strlen(tb_page(off, 1000, nullptr));
  tb_close();
  double s = seconds_since(t0);
  if (bytes == 0) std::fprintf(stderr, "no output\n");
  return s;
}

double open_and_summary(const char *path) {
  auto t0 = Clock::now();
  tb_open(path);
  const char *json = tb_info_json();
  double s = seconds_since(t0);
  if (json[0] != '{') std::fprintf(stderr, "summary failed: %s\n", tb_last_error());
  tb_close();
  return s;
}

// The same as the first call of a new thread, timed from the thread's
// creation (which zeroes static thread-local storage) to its end, so that it
// includes setting up that thread's result buffers wherever that happens.
double open_and_summary_new_thread(const char *path) {
  auto t0 = Clock::now();
  std::thread t([&] { open_and_summary(path); });
  t.join();
  return seconds_since(t0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: views_bench FILE_64MIB FILE_1GIB\n");
    return 2;
  }
  const char *small = argv[1], *big = argv[2];
  double pages = median_of(5, [&] { return render_all_pages(small); });
  double xxd = median_of(3, [&] { return time_peer({"xxd", small}); });
  double sum_big = median_of(21, [&] { return open_and_summary(big); });
  double sum_small = median_of(21, [&] { return open_and_summary(small); });
  double sum_thread = median_of(21, [&] { return open_and_summary_new_thread(big); });

  std::printf("%-44s %10s %10s  %s\n", "case", "seconds", "ratio", "target");
  std::printf("%-44s %10.4f %10s\n", "xxd 64 MiB (to a pipe)", xxd, "");
  std::printf("%-44s %10.4f %9.1fx  >= 8x xxd\n", "tb_page all rows 64 MiB, 1000-row pages", pages, xxd / pages);
  std::printf("%-44s %10.6f %10s  < 0.010 s\n", "open + tb_info_json 1 GiB", sum_big, "");
  std::printf("%-44s %10.6f %9.2fx  1 GiB within 2x\n", "open + tb_info_json 64 MiB", sum_small, sum_big / sum_small);
  std::printf("%-44s %10.6f %10s  about 0.5 ms\n", "new thread: create + open + tb_info_json 1 GiB", sum_thread, "");
  return 0;
}
