// Two-way string matching (Crochemore and Perrin): finds an exact needle in
// time linear in the haystack with constant extra space, whatever the needle.
#pragma once

#include <cstdint>

struct TwoWay {
  const unsigned char *needle = nullptr;
  std::int64_t len = 0;
  std::int64_t critical = 0;  // last index of the left half of the factorization
  std::int64_t period = 1;
  bool periodic = false;      // the left half repeats with `period`: search with memory
};

// Factorizes `needle` (len >= 1); the needle must outlive the searcher.
TwoWay tq_two_way_prepare(const unsigned char *needle, std::int64_t len);

// Leftmost occurrence of the needle at or after `from` that ends within
// hay[0..hay_len), or -1.
std::int64_t tq_two_way_find(const TwoWay &tw, const unsigned char *hay, std::int64_t hay_len, std::int64_t from);
