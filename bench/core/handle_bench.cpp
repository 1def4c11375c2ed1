// The handle API's figures: a million one-byte edits staged through one
// handle, then a page, an undo and a save, with the resident memory per edit;
// the time from tbf_cancel on another thread to the cancelled search's
// return; and what a page costs through the handle layer against its tb_
// twin. Prints "name value" lines for handles.sh.
//   handle_bench EDIT_FILE BIG_FILE SAVE_PATH
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tbhex.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const char *what) {
  std::fprintf(stderr, "%s: %s\n", what, tb_last_error());
  std::exit(1);
}

long resident_bytes() {
  long pages = 0, resident = 0;
  FILE *f = std::fopen("/proc/self/statm", "r");
  if (f == nullptr || std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
  if (f != nullptr) std::fclose(f);
  return resident * sysconf(_SC_PAGESIZE);
}

void million_edits(const char *path, const char *save_path) {
  constexpr int kEdits = 1000000;
  tb_file *f = tbf_open(path, 1);
  if (f == nullptr) die("tbf_open");
  const std::int64_t size = tbf_file_size(f);
  std::mt19937_64 rng(1);
  const long before = resident_bytes();
  auto t0 = Clock::now();
  for (int i = 0; i < kEdits; ++i) {
    const unsigned char b = static_cast<unsigned char>(i);
    const std::int64_t at = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(size));
    if ((i % 4 == 0 ? tbf_insert_bytes(f, at, &b, 1) : tbf_write_bytes(f, at, &b, 1)) != 0) die("stage");
  }
  const double stage_s = seconds_since(t0);
  const long after = resident_bytes();
  std::printf("edits %d\nstage_s %.4f\nstage_us_per_edit %.3f\nresident_per_edit %.1f\n", kEdits, stage_s,
              stage_s * 1e6 / kEdits, static_cast<double>(after - before) / kEdits);
  // The first page after them, then pages anywhere.
  t0 = Clock::now();
  if (tbf_page(f, size / 2, 64, nullptr)[0] == '\0') die("tbf_page");
  std::printf("first_page_ms %.4f\n", seconds_since(t0) * 1e3);
  std::vector<double> pages;
  for (int i = 0; i < 200; ++i) {
    const std::int64_t at = static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(size));
    t0 = Clock::now();
    if (tbf_page(f, at, 64, nullptr)[0] == '\0') die("tbf_page");
    pages.push_back(seconds_since(t0));
  }
  std::printf("page_ms_median %.4f\npage_ms_max %.4f\n", median(pages) * 1e3,
              *std::max_element(pages.begin(), pages.end()) * 1e3);
  t0 = Clock::now();
  if (tbf_undo(f) != 0) die("tbf_undo");
  const double undo_s = seconds_since(t0);
  t0 = Clock::now();
  if (tbf_page(f, size / 3, 64, nullptr)[0] == '\0') die("tbf_page");
  std::printf("undo_ms %.4f\npage_after_undo_ms %.4f\n", undo_s * 1e3, seconds_since(t0) * 1e3);
  t0 = Clock::now();
  if (tbf_save(f, save_path) != 0) die("tbf_save");
  std::printf("save_s %.4f\n", seconds_since(t0));
  tbf_close(f);
}

// tbf_cancel from another thread once the search has read for a while; the
// time until tbf_search returns.
void cancel_latency(const char *path) {
  tb_file *f = tbf_open(path, 0);
  if (f == nullptr) die("tbf_open");
  std::vector<double> waits;
  for (int run = 0; run < 9; ++run) {
    std::atomic<Clock::rep> cancelled_at{0};
    std::thread canceller([&] {
      std::int64_t total = 0;
      while (tbf_progress(f, &total) == 0) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(30 + 7 * run));
      cancelled_at.store(Clock::now().time_since_epoch().count());
      tbf_cancel(f);
    });
    const int rc = tbf_search(f, "hex", "00 11 22 33 44 55 66 77", 0);
    const Clock::rep returned = Clock::now().time_since_epoch().count();
    canceller.join();
    if (rc == 0) continue;  // finished before the cancel: no figure
    waits.push_back(std::chrono::duration<double>(Clock::duration(returned - cancelled_at.load())).count());
  }
  if (waits.empty()) die("every search ended before its cancel");
  std::printf("cancel_runs %zu\ncancel_ms_median %.4f\ncancel_ms_max %.4f\n", waits.size(), median(waits) * 1e3,
              *std::max_element(waits.begin(), waits.end()) * 1e3);
  tbf_close(f);
}

// The same small page through tb_page and tbf_page, alternating batches.
void layer_cost(const char *path) {
  if (tb_open(path) != 0) die("tb_open");
  tb_file *f = tbf_open(path, 0);
  if (f == nullptr) die("tbf_open");
  constexpr int kCalls = 20000;
  std::vector<double> twin, handle;
  for (int round = 0; round < 15; ++round) {
    auto t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i)
      if (tb_page(16 * (i % 4096), 4, nullptr)[0] == '\0') die("tb_page");
    twin.push_back(seconds_since(t0) / kCalls);
    t0 = Clock::now();
    for (int i = 0; i < kCalls; ++i)
      if (tbf_page(f, 16 * (i % 4096), 4, nullptr)[0] == '\0') die("tbf_page");
    handle.push_back(seconds_since(t0) / kCalls);
  }
  std::printf("tb_page_ns %.1f\ntbf_page_ns %.1f\n", median(twin) * 1e9, median(handle) * 1e9);
  tbf_close(f);
  tb_close();
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: handle_bench EDIT_FILE BIG_FILE SAVE_PATH\n");
    return 2;
  }
  million_edits(argv[1], argv[3]);
  cancel_latency(argv[2]);
  layer_cost(argv[1]);
  return 0;
}
