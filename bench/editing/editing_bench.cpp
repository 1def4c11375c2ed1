// Timing of the edited view, the logical size and saving on a large file with
// 1000 staged edits spread over it; prints "name value" lines for run.sh.
//   editing_bench FILE OUT_PATH RUNS   the view, the size and the save, RUNS times
//   editing_bench save-once FILE OUT   one tb_save of FILE with 1000 edits to
//       OUT: "SECONDS rss-before KIB peak-rss KIB" (VmRSS before the save,
//       VmHWM after it: the process's own peak, mapped file pages included)
//   editing_bench copy-floor FILE OUT  pread 1 MiB at a time, write, writeback
//       started every 32 MiB, fsync: "SECONDS"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "editing/spread_edits.h"
#include "tbhex.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Anonymous (private, not file-backed) resident memory of this process.
long anon_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::stol(line.substr(8));
  return -1;
}

long status_kib(const char *key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n));
  return -1;
}

double now_s() { return std::chrono::duration<double>(Clock::now().time_since_epoch()).count(); }

int save_once(const char *file, const char *out) {
  if (tb_open_rw(file) != 0) {
    std::fprintf(stderr, "%s\n", tb_last_error());
    return 1;
  }
  stage_spread_edits(tb_file_size(), 1234);
  const std::int64_t logical = tb_file_size();
  unlink(out);
  const long before = status_kib("VmRSS:");
  const double t0 = now_s();
  int rc = tb_save(out);
  const double t = now_s() - t0;
  const long peak = status_kib("VmHWM:");
  struct stat st {};
  if (rc != 0 || stat(out, &st) != 0 || st.st_size != logical) {
    std::fprintf(stderr, "save failed: %s\n", tb_last_error());
    return 1;
  }
  tb_close();
  std::printf("%.4f rss-before %ld peak-rss %ld\n", t, before, peak);
  return 0;
}

int copy_floor(const char *file, const char *out) {
  constexpr std::size_t kBuffer = std::size_t{1} << 20;
  constexpr off_t kStep = off_t{32} << 20;
  auto *buffer = static_cast<unsigned char *>(std::aligned_alloc(4096, kBuffer));
  unlink(out);
  const double t0 = now_s();
  int in = open(file, O_RDONLY), fd = open(out, O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (in < 0 || fd < 0) return 1;
  off_t done = 0, started = 0;
  for (ssize_t got; (got = pread(in, buffer, kBuffer, done)) > 0;) {
    for (ssize_t w = 0; w < got;) {
      ssize_t n = write(fd, buffer + w, static_cast<std::size_t>(got - w));
      if (n <= 0) return 1;
      w += n;
    }
    done += got;
    if (done - started >= kStep) {
      sync_file_range(fd, started, done - started, SYNC_FILE_RANGE_WRITE);
      started = done;
    }
  }
  fsync(fd);
  close(fd);
  close(in);
  std::printf("%.4f\n", now_s() - t0);
  std::free(buffer);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc == 4 && std::strcmp(argv[1], "save-once") == 0) return save_once(argv[2], argv[3]);
  if (argc == 4 && std::strcmp(argv[1], "copy-floor") == 0) return copy_floor(argv[2], argv[3]);
  if (argc != 4) {
    std::fprintf(stderr, "usage: editing_bench FILE OUT_PATH RUNS\n");
    return 2;
  }
  const char *file = argv[1];
  const char *out = argv[2];
  const int runs = std::atoi(argv[3]);
  if (tb_open_rw(file) != 0) {
    std::fprintf(stderr, "%s\n", tb_last_error());
    return 1;
  }
  const std::int64_t size = tb_file_size();

  std::vector<double> page_s, size_s, save_s;
  long base_anon = anon_kib(), peak_anon = 0;
  std::int64_t saved = 0;
  for (int r = 0; r < runs; ++r) {
    tb_discard();
    stage_spread_edits(size, 1234 + r);
    auto t0 = Clock::now();
    std::int64_t logical = tb_file_size();
    size_s.push_back(seconds_since(t0));
    t0 = Clock::now();
    const char *page = tb_page(size / 2, 64, nullptr);
    page_s.push_back(seconds_since(t0));
    if (*page == '\0') {
      std::fprintf(stderr, "page failed: %s\n", tb_last_error());
      return 1;
    }

    // Private memory is sampled while the save runs.
    std::atomic<bool> done{false};
    std::atomic<long> peak{anon_kib()};
    std::thread sampler([&] {
      while (!done.load()) {
        long now = anon_kib();
        if (now > peak.load()) peak.store(now);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    });
    unlink(out);
    t0 = Clock::now();
    int rc = tb_save(out);
    save_s.push_back(seconds_since(t0));
    done.store(true);
    sampler.join();
    peak_anon = std::max(peak_anon, peak.load());
    if (rc != 0) {
      std::fprintf(stderr, "save failed: %s\n", tb_last_error());
      return 1;
    }
    struct stat st {};
    stat(out, &st);
    if (st.st_size != logical) {
      std::fprintf(stderr, "saved %lld bytes, expected %lld\n", static_cast<long long>(st.st_size),
                   static_cast<long long>(logical));
      return 1;
    }
    saved = logical;
  }
  unlink(out);
  std::printf("page_first_s %.9f\n", median(page_s));
  std::printf("file_size_s %.9f\n", median(size_s));
  std::printf("save_s %.6f\n", median(save_s));
  std::printf("save_bytes %lld\n", static_cast<long long>(saved));
  std::printf("anon_base_kib %ld\n", base_anon);
  std::printf("anon_peak_kib %ld\n", peak_anon);
  tb_close();
  return 0;
}
