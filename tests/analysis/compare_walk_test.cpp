// The block-skipping walk against a walk over every position, on many
// random layouts of differences around block and word edges.
#include <algorithm>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/diff_runs.h"
#include "analysis/diff_table.h"
#include "support/read_methods.h"
#include "support/sparse_file.h"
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

// The walk over both sides read from files, stretch by stretch; it must
// leave the table the position walk gives.
void check_from_files(const Bytes &a, const Bytes &b, std::int64_t chunk) {
  const std::vector<DiffRun> want = position_walk(a, b);
  tbtest::MemFile fa(a), fb(b);
  tbtest::TuningScope scope(tbtest::small_tuning(ReadMethod::automatic, chunk));
  tq_diff_scan_files(table(), tq_fd_source(fa.fd(), fa.len()), tq_fd_source(fb.fd(), fb.len()));
  ASSERT_EQ(table_runs(), want) << "stretches of " << chunk << ", sides of " << a.size() << " and " << b.size()
                                << " bytes";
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
    check_from_files(a, b, chunks[round % 3]);
  }
}

// Two files of data and holes, holes in both at the same places, in one
// alone, and past the end of the shorter: where both are holes nothing is
// read, where one is the other is compared with zeros, and the table must be
// the position walk's.
TEST(CompareWalk, HolesGiveThePositionWalksRuns) {
  std::mt19937 rng(99);
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    tbtest::SparseLayout a = tbtest::random_sparse_layout(rng, 1 + static_cast<int>(rng() % 10));
    tbtest::SparseLayout b;
    if (rng() % 2) {
      // The same layout with a few bytes changed, some of them in holes
      // (which then hold data in b alone).
      b = a;
      for (int k = static_cast<int>(rng() % 6); k > 0 && !b.bytes.empty(); --k)
        b.bytes[rng() % b.bytes.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
      std::erase_if(b.holes, [&](auto h) {
        for (auto i = h.first; i < std::min<std::int64_t>(h.second, static_cast<std::int64_t>(b.bytes.size())); ++i)
          if (b.bytes[static_cast<std::size_t>(i)] != 0) return true;
        return false;
      });
      if (rng() % 3 == 0) b.bytes.resize(b.bytes.size() / 2);
    } else {
      b = tbtest::random_sparse_layout(rng, 1 + static_cast<int>(rng() % 10));
    }
    tbtest::SparseFile fa(a), fb(b);
    const std::int64_t chunk = tbtest::kSparsePage * (1 + rng() % 3);
    tbtest::TuningScope scope(tbtest::small_tuning(ReadMethod::automatic, chunk, tbtest::kSparsePage));
    ASSERT_EQ(tq_diff_scan_files(table(), tq_fd_source(fa.fd(), fa.len()), tq_fd_source(fb.fd(), fb.len())).side, 0);
    ASSERT_EQ(table_runs(), position_walk(a.bytes, b.bytes))
        << "sides of " << a.bytes.size() << " and " << b.bytes.size() << " bytes, stretches of " << chunk;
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
    check_from_files(a, b, 777);
  }
}

}  // namespace
