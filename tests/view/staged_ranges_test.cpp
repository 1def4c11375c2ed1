// The view's record of touched ranges against a per-byte model, on random
// sequences of writes, insertions and deletions.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "staged_ranges.h"

namespace {

using tbview::StagedRanges;

// Expands the half-open ranges into one flag per byte, the form the random test's model has, so
// the two compare directly. Bounding i by size keeps the writes inside the vector.
std::vector<bool> flags_of(const StagedRanges &r, size_t size) {
  std::vector<bool> out(size, false);
  for (auto [b, e] : r.ranges())
    for (int64_t i = b; i < e && i < static_cast<int64_t>(size); ++i) out[static_cast<size_t>(i)] = true;
  return out;
}

// The fixed seed makes a failing round and step repeatable.
TEST(StagedRanges, FollowsAPerByteModelThroughRandomEdits) {
  std::mt19937_64 rng(14);
  for (int round = 0; round < 200; ++round) {
    std::vector<bool> model(static_cast<size_t>(rng() % 200), false);
    StagedRanges r;
    for (int step = 0; step < 60; ++step) {
      int64_t size = static_cast<int64_t>(model.size());
      // The extra one lets an edit land at the very end and keeps the modulus nonzero when the
      // model is empty.
      int64_t at = static_cast<int64_t>(rng() % static_cast<uint64_t>(size + 1));
      int64_t len = 1 + static_cast<int64_t>(rng() % 12);
      switch (rng() % 3) {
        case 0:
          // A write needs an existing byte; this leaves only the switch, so the checks below still
          // run.
          if (at >= size) break;
          len = std::min(len, size - at);
          r.wrote(at, len);
          for (int64_t i = at; i < at + len; ++i) model[static_cast<size_t>(i)] = true;
          break;
        case 1:
          r.inserted(at, len);
          model.insert(model.begin() + at, static_cast<size_t>(len), true);
          break;
        case 2:
          // At the end of the file this gives 0, so empty deletions are exercised too.
          len = std::min(len, size - at);
          r.deleted(at, len);
          model.erase(model.begin() + at, model.begin() + at + len);
          break;
      }
      ASSERT_EQ(flags_of(r, model.size()), model) << "round " << round << " step " << step;
      // Strictly less means touching ranges must have been merged: [0, 4) beside [4, 6) fails.
      for (size_t i = 1; i < r.ranges().size(); ++i)
        ASSERT_LT(r.ranges()[i - 1].second, r.ranges()[i].first) << "ranges must stay apart";
      for (int64_t off = 0; off < static_cast<int64_t>(model.size()); ++off)
        ASSERT_EQ(r.contains(off), model[static_cast<size_t>(off)]);
    }
  }
}

TEST(StagedRanges, OffsetsNearTheTopOfTheRange) {
  StagedRanges r;
  const int64_t big = int64_t{64} << 30;
  r.wrote(big - 4, 4);
  r.wrote(0, 1);
  // Touches the end of [0, 1), giving [0, 11), and moves the far range up by 10 to [big + 6, big +
  // 10). The checks below probe its last byte and the byte just before it.
  r.inserted(1, 10);
  EXPECT_TRUE(r.contains(big + 6 + 3));
  EXPECT_FALSE(r.contains(big + 6 - 1));
  r.deleted(0, big);  // takes [0, 11) and moves the last range down to [6, 10)
  EXPECT_EQ(r.ranges(), (std::vector<StagedRanges::Range>{{6, 10}}));
}

}  // namespace
