// Random files of data and holes, for checking that the passes that skip
// holes give what a plain pass over every byte gives.
#pragma once

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "support/read_methods.h"

namespace tbtest {

inline constexpr std::int64_t kSparsePage = 4096;

// A layout of runs of pages, each run either data or a hole: the bytes (the
// holes as zeros) and the holes' page-aligned ranges. Data runs hold random
// bytes, mostly zeros near their ends, so that matches of zero patterns and
// patterns that end in zeros straddle the holes' edges. Some files end in
// a hole, some in a partial page of data.
struct SparseLayout {
  std::vector<unsigned char> bytes;
  std::vector<std::pair<std::int64_t, std::int64_t>> holes;
};

inline SparseLayout random_sparse_layout(std::mt19937 &rng, int runs) {
  SparseLayout f;
  bool hole = rng() % 2 == 0;
  for (int r = 0; r < runs; ++r, hole = !hole) {
    const std::int64_t pages = 1 + rng() % 4;
    const auto from = static_cast<std::int64_t>(f.bytes.size());
    f.bytes.resize(static_cast<std::size_t>(from + pages * kSparsePage), 0);
    if (hole) {
      f.holes.push_back({from, from + pages * kSparsePage});
      continue;
    }
    const unsigned density = 1 + rng() % 4;  // one byte in `density` is not zero
    for (std::int64_t i = from; i < from + pages * kSparsePage; ++i)
      if (rng() % density == 0) f.bytes[static_cast<std::size_t>(i)] = static_cast<unsigned char>(1 + rng() % 255);
    // Zeros at the ends: a zero run that reaches into a neighbouring hole.
    const std::int64_t lead = rng() % 3 == 0 ? rng() % 600 : 0, tail = rng() % 3 == 0 ? rng() % 600 : 0;
    std::fill_n(f.bytes.begin() + from, lead, 0);
    std::fill_n(f.bytes.end() - tail, tail, 0);
  }
  if (rng() % 3 == 0) f.bytes.resize(f.bytes.size() - rng() % kSparsePage);
  return f;
}

// The layout as a file in memory with its holes punched.
class SparseFile : public MemFile {
 public:
  explicit SparseFile(const SparseLayout &layout) : MemFile(layout.bytes) {
    const auto len = static_cast<std::int64_t>(layout.bytes.size());
    for (auto [from, to] : layout.holes)
      if (from < len) punch(from, std::min(to, (len + kSparsePage - 1) / kSparsePage * kSparsePage));
  }
};

}  // namespace tbtest
