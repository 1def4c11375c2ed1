// Myers' O(ND) alignment of two byte strings held in memory, bounded.
#pragma once

#include <cstdint>
#include <vector>

// A run of the alignment: `len` equal bytes (copy), or one byte of A
// dropped (a_step) or one of B taken (b_step).
struct MyersRun {
  bool copy;
  std::int64_t a_len;
  std::int64_t b_len;
};

// A shortest edit script of a[0, n) into b[0, m) as runs in order, when it
// needs at most `max_edits` inserted and deleted bytes and the search takes
// at most `budget` byte comparisons and steps; otherwise false (the caller
// then treats the two as one change). `trace` is scratch kept between calls.
bool tq_myers(const unsigned char *a, std::int64_t n, const unsigned char *b, std::int64_t m, int max_edits,
              std::int64_t budget, std::vector<std::int32_t> &trace, std::vector<MyersRun> &runs);
