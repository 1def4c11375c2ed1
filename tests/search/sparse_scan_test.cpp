// The scan over files with holes, which it skips, against the plain scan over
// every byte: patterns that need a non-zero byte, patterns of zeros (counted
// inside holes unread), wildcards, and matches across the holes' edges.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "core/stretch_reader.h"
#include "search/scan.h"
#include "support/read_methods.h"
#include "support/reference_scan.h"
#include "support/sparse_file.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Pattern {
  Bytes pat, mask;
};

// A pattern for the file: a piece of it that starts shortly before a hole's
// edge (often into the hole), zeros with or without wildcards, or random.
Pattern random_pattern(std::mt19937 &rng, const tbtest::SparseLayout &f) {
  const auto n = static_cast<std::int64_t>(f.bytes.size());
  const std::int64_t len = rng() % 10 == 0 ? 1 + rng() % 4096 : 1 + rng() % 12;
  Pattern p{Bytes(static_cast<std::size_t>(len), 0), Bytes(static_cast<std::size_t>(len), 0xFF)};
  switch (rng() % 4) {
    case 0: {  // across an edge
      if (f.holes.empty() || len > n) break;
      auto [from, to] = f.holes[rng() % f.holes.size()];
      std::int64_t edge = rng() % 2 ? from : to;
      std::int64_t at = std::clamp<std::int64_t>(edge - static_cast<std::int64_t>(rng() % (len + 1)), 0, n - len);
      std::copy_n(f.bytes.begin() + at, len, p.pat.begin());
      break;
    }
    case 1:  // zeros alone
      break;
    case 2:  // random
      for (auto &b : p.pat) b = static_cast<unsigned char>(rng());
      break;
    case 3:  // a non-zero byte then zeros, or zeros then a non-zero byte
      p.pat[rng() % 2 ? 0 : static_cast<std::size_t>(len - 1)] = static_cast<unsigned char>(1 + rng() % 255);
      break;
  }
  if (rng() % 3 == 0)
    for (auto &m : p.mask)
      if (rng() % 4 == 0) m = 0;
  return p;
}

TEST(SparseScan, SkippingHolesFindsWhatThePlainScanFinds) {
  std::mt19937 rng(77);
  int rounds_with_holes = 0;
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    const tbtest::SparseLayout layout = tbtest::random_sparse_layout(rng, 1 + static_cast<int>(rng() % 12));
    tbtest::SparseFile file(layout);
    rounds_with_holes += !layout.holes.empty();
    // Holes of a page and more are skipped; stretches of one or a few pages.
    const std::int64_t chunk = tbtest::kSparsePage * (1 + rng() % 3);
    tbtest::TuningScope scope(tbtest::small_tuning(ReadMethod::automatic, chunk, tbtest::kSparsePage));
    for (int k = 0; k < 4; ++k) {
      const Pattern p = random_pattern(rng, layout);
      const auto n = static_cast<std::int64_t>(layout.bytes.size());
      const std::int64_t start = rng() % 4 == 0 ? static_cast<std::int64_t>(rng() % (n + 1)) : 0;
      const std::int64_t capacity = rng() % 2 ? 10000 : 1 + rng() % 20;
      const auto len = static_cast<std::int64_t>(p.pat.size());
      std::vector<std::int64_t> offsets(static_cast<std::size_t>(capacity));
      ScanSink sink{offsets.data(), capacity};
      ASSERT_EQ(tq_scan_file(tq_fd_source(file.fd(), file.len()), p.pat.data(), p.mask.data(), len, start, sink), 0);
      offsets.resize(static_cast<std::size_t>(sink.stored));
      const tbtest::ScanResult want = tbtest::reference_scan(layout.bytes, p.pat, p.mask, start, capacity);
      ASSERT_EQ((tbtest::ScanResult{offsets, sink.total}), want)
          << "file of " << n << " bytes, " << layout.holes.size() << " holes, pattern of " << len
          << " bytes, start " << start << ", capacity " << capacity << ", stretches of " << chunk;
    }
  }
  EXPECT_GT(rounds_with_holes, 80);
}

}  // namespace
