#include "analysis/align_myers.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <new>

namespace {

// Equal bytes from a[x], b[y] on, a word at a time.
std::int64_t snake(const unsigned char *a, std::int64_t n, const unsigned char *b, std::int64_t m, std::int64_t x,
                   std::int64_t y) {
  const std::int64_t start = x;
  while (x + 8 <= n && y + 8 <= m) {
    std::uint64_t u, v;
    std::memcpy(&u, a + x, 8);
    std::memcpy(&v, b + y, 8);
    if (u != v) {
      if constexpr (std::endian::native == std::endian::little) return x - start + (std::countr_zero(u ^ v) >> 3);
      break;
    }
    x += 8;
    y += 8;
  }
  while (x < n && y < m && a[x] == b[y]) ++x, ++y;
  return x - start;
}

// The furthest x reached on diagonal k after d edits is stored at
// trace[d * (d + 1) / 2 + (k + d) / 2]; -1 where the diagonal lies outside
// the grid.
inline std::int64_t row(std::int64_t d) { return d * (d + 1) / 2; }

struct Pick {
  std::int64_t x;   // where the edit leaves the path, before its snake
  std::int64_t from;  // the diagonal it came from
};

// How the d-th edit reaches diagonal k: from diagonal k + 1 by taking a byte
// of B, or from k - 1 by dropping a byte of A, whichever gets further.
Pick pick(const std::int32_t *prev, std::int64_t d, std::int64_t k, std::int64_t n, std::int64_t m) {
  std::int64_t down = -1, right = -1;
  if (k + 1 <= d - 1) {
    std::int64_t x = prev[(k + 1 + d - 1) / 2];
    if (x >= 0 && x - (k + 1) < m) down = x;
  }
  if (k - 1 >= -(d - 1)) {
    std::int64_t x = prev[(k - 1 + d - 1) / 2];
    if (x >= 0 && x < n) right = x + 1;
  }
  return right > down ? Pick{right, k - 1} : Pick{down, k + 1};
}

}  // namespace

bool tq_myers(const unsigned char *a, std::int64_t n, const unsigned char *b, std::int64_t m, int max_edits,
              std::int64_t budget, std::vector<std::int32_t> &trace, std::vector<MyersRun> &runs) {
  runs.clear();
  if (std::max(n, m) > INT32_MAX) return false;
  const std::int64_t lower = n > m ? n - m : m - n;
  if (lower > max_edits) return false;
  std::int64_t d_end = -1;
  try {
    for (std::int64_t d = 0; d <= max_edits; ++d) {
      trace.resize(static_cast<std::size_t>(row(d + 1)));
      std::int32_t *cur = trace.data() + row(d);
      const std::int32_t *prev = d > 0 ? trace.data() + row(d - 1) : nullptr;
      for (std::int64_t k = -d; k <= d; k += 2) {
        std::int32_t &slot = cur[(k + d) / 2];
        slot = -1;
        if (k < -m || k > n) continue;
        std::int64_t x = d == 0 ? 0 : pick(prev, d, k, n, m).x;
        if (x < 0) continue;
        const std::int64_t run = snake(a, n, b, m, x, x - k);
        budget -= run / 8 + 1;
        x += run;
        slot = static_cast<std::int32_t>(x);
        if (x >= n && x - k >= m) {
          d_end = d;
          break;
        }
      }
      if (d_end >= 0) break;
      if (budget < 0) return false;
    }
  } catch (const std::bad_alloc &) {
    return false;
  }
  if (d_end < 0) return false;
  // Back from the end, each edit and the snake after it.
  std::int64_t k = n - m;
  for (std::int64_t d = d_end; d > 0; --d) {
    const std::int64_t x_end = trace[static_cast<std::size_t>(row(d) + (k + d) / 2)];
    const Pick p = pick(trace.data() + row(d - 1), d, k, n, m);
    if (x_end > p.x) runs.push_back(MyersRun{true, x_end - p.x, x_end - p.x});
    runs.push_back(p.from == k - 1 ? MyersRun{false, 1, 0} : MyersRun{false, 0, 1});
    k = p.from;
  }
  if (trace[0] > 0) runs.push_back(MyersRun{true, trace[0], trace[0]});
  std::reverse(runs.begin(), runs.end());
  return true;
}
