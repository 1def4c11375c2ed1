// Undo and redo on a large file with 1000 staged edits spread over it, each
// followed by a page of the middle of the file (which rebuilds the pieces).
// Prints "name value" lines for run.sh.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "editing/spread_edits.h"
#include "tbhex.h"

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

[[noreturn]] void die(const char *what) {
  std::fprintf(stderr, "%s: %s\n", what, tb_last_error());
  std::exit(1);
}

void page(std::int64_t at) {
  if (*tb_page(at, 64, nullptr) == '\0') die("tb_page");
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: undo_bench FILE RUNS\n");
    return 2;
  }
  const int runs = std::max(1, std::atoi(argv[2]));
  if (tb_open_rw(argv[1]) != 0) die("tb_open_rw");
  const std::int64_t middle = tb_file_size() / 2;
  stage_spread_edits(tb_file_size(), 1234);
  page(middle);

  std::vector<double> undo_s, redo_s;
  for (int r = 0; r < runs; ++r) {
    auto t0 = Clock::now();
    if (tb_undo() != 0) die("tb_undo");
    page(middle);
    undo_s.push_back(seconds_since(t0));
    t0 = Clock::now();
    if (tb_redo() != 0) die("tb_redo");
    page(middle);
    redo_s.push_back(seconds_since(t0));
  }
  // Taking back all 1000, one page after each: the worst case is the first.
  std::vector<double> chain_s;
  for (int i = 0; i < 1000; ++i) {
    auto t0 = Clock::now();
    if (tb_undo() != 0) die("tb_undo");
    page(middle);
    chain_s.push_back(seconds_since(t0));
  }
  std::sort(undo_s.begin(), undo_s.end());
  std::sort(redo_s.begin(), redo_s.end());
  std::printf("undo_page_median_s %.9f\n", undo_s[undo_s.size() / 2]);
  std::printf("undo_page_max_s %.9f\n", undo_s.back());
  std::printf("redo_page_median_s %.9f\n", redo_s[redo_s.size() / 2]);
  std::printf("undo_all_max_s %.9f\n", *std::max_element(chain_s.begin(), chain_s.end()));
  tb_close();
  return 0;
}
