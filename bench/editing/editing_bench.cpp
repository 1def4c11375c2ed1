// Timing of the edited view, the logical size and saving on a large file with
// 1000 staged edits spread over it; prints "name value" lines for run.sh.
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

}  // namespace

int main(int argc, char **argv) {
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
