// The edits the editing benchmarks stage: 1000 spread evenly over a file, a
// third each of writes, insertions and deletions, with 1 to 64 bytes each.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "tbhex.h"

inline void stage_spread_edits(std::int64_t size, std::uint32_t seed) {
  std::mt19937_64 rng(seed);
  const std::int64_t step = size / 1000;
  for (int i = 0; i < 1000; ++i) {
    std::int64_t at = i * step + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(step));
    int n = 1 + static_cast<int>(rng() % 64);
    std::string hex;
    for (int k = 0; k < n; ++k) {
      char pair[4];
      std::snprintf(pair, sizeof pair, "%02x ", static_cast<unsigned>(rng() & 0xff));
      hex += pair;
    }
    int rc = i % 3 == 0 ? tb_write(hex.c_str(), at) : i % 3 == 1 ? tb_insert(hex.c_str(), at) : tb_delete(at, n);
    if (rc != 0) {
      std::fprintf(stderr, "staging failed: %s\n", tb_last_error());
      std::exit(1);
    }
  }
}
