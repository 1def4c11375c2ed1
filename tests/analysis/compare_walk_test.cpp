// The block-skipping walk against a walk over every position, on many
// random layouts of differences around block and word edges.
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/diff_runs.h"
#include "analysis/diff_table.h"
#include "support/read_methods.h"
#include "support/temp_files.h"

namespace {

using tbtest::Bytes;
using tbtest::Difference;
using tbtest::DiffRun;

std::vector<DiffRun> position_walk(const Bytes &a, const Bytes &b) {
  std::vector<Difference> diffs;
  std::size_t n = std::max(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char x = i < a.size() ? a[i] : 0, y = i < b.size() ? b[i] : 0;
    if (x != y) diffs.push_back({static_cast<std::int64_t>(i), x, y});
  }
  return tbtest::group_runs(diffs);
}

// One table for every walk, as large as a handle's.
DiffTable &table() {
  static DiffTable *t = new DiffTable;
  return *t;
}

std::vector<DiffRun> table_runs() {
  std::vector<DiffRun> runs;
  for (std::int64_t i = 0; i < table().n_diffs; ++i) {
    const DiffRecord &d = table().diffs[i];
    DiffRun r{d.offset, "", ""};
    for (std::int64_t k = 0; k < d.len; ++k) {
      r.this_hex += tbtest::hex_byte(d.this_bytes[k]);
      r.other_hex += tbtest::hex_byte(d.other_bytes[k]);
    }
    runs.push_back(r);
  }
  return runs;
}

// The walk over both sides read from files, stretch by stretch, by each
// method in turn; every one must leave the table the position walk gives.
void check_every_method(const Bytes &a, const Bytes &b, std::int64_t chunk) {
  const std::vector<DiffRun> want = position_walk(a, b);
  tbtest::MemFile fa(a), fb(b);
  for (ReadMethod method : tbtest::kReadMethods) {
    tbtest::TuningScope scope(tbtest::small_tuning(method, chunk));
    tq_diff_scan_files(table(), SideSource{fa.fd(), fa.map(), fa.len()}, SideSource{fb.fd(), fb.map(), fb.len()});
    ASSERT_EQ(table_runs(), want) << tbtest::method_name(method) << ", stretches of " << chunk << ", sides of "
                                  << a.size() << " and " << b.size() << " bytes";
  }
}

TEST(CompareWalk, MatchesPositionWalk) {
  std::mt19937 rng(12345);
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    std::size_t la = rng() % 20000, lb = rng() % 3 == 0 ? la : rng() % 20000;
    Bytes a(la), b(lb);
    // Mostly zeros, so that the tails past the shorter side hold both
    // zero and non-zero stretches.
    for (auto &c : a) c = rng() % 4 == 0 ? static_cast<unsigned char>(rng()) : 0;
    std::copy_n(a.begin(), std::min(la, lb), b.begin());
    for (std::size_t i = la; i < lb; ++i) b[i] = rng() % 4 == 0 ? static_cast<unsigned char>(rng()) : 0;
    int clusters = static_cast<int>(rng() % 40);
    for (int k = 0; k < clusters && lb > 0; ++k) {
      std::size_t at = rng() % 8 == 0 ? (rng() % 5 + 1) * 4096 - rng() % 3 : rng() % lb;
      std::size_t len = rng() % 4 == 0 ? rng() % 300 : rng() % 9 + 1;
      for (std::size_t i = at; i < std::min(lb, at + len); ++i)
        if (rng() % 8) b[i] = static_cast<unsigned char>(b[i] + 1 + rng() % 255);
    }
    tq_diff_scan(table(), a.empty() ? nullptr : a.data(), static_cast<std::int64_t>(la),
                 b.empty() ? nullptr : b.data(), static_cast<std::int64_t>(lb));
    ASSERT_EQ(table_runs(), position_walk(a, b));
    // Stretches shorter than a block, about a block, and several blocks.
    const std::int64_t chunks[] = {1000, 4096, 12289};
    check_every_method(a, b, chunks[round % 3]);
  }
}

TEST(CompareWalk, FillsAtExactlyTheLimit) {
  // Exactly 10000 isolated differences, then 9999 and 10001.
  for (std::size_t n : {9999u, 10000u, 10001u}) {
    Bytes a(2 * n + 5, 0), b = a;
    for (std::size_t i = 0; i < n; ++i) b[2 * i + 1] = 0xff;
    b[2 * n + 2] = 0x01;  // one more, after a gap
    tq_diff_scan(table(), a.data(), static_cast<std::int64_t>(a.size()), b.data(), static_cast<std::int64_t>(b.size()));
    EXPECT_EQ(table_runs(), position_walk(a, b)) << n;
    check_every_method(a, b, 777);
  }
}

}  // namespace
