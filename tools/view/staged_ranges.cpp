/*
 * Keeps the edited bytes as sorted ranges in current offsets. Overwrites and insertions end in
 * add(), which merges ranges that overlap or touch; a deletion rebuilds the list and merges
 * likewise. The binary searches depend on that order.
 */
#include "staged_ranges.h"

#include <algorithm>

namespace tbview {

size_t StagedRanges::first_ending_after(int64_t offset) const {
  // Sorted, disjoint ranges have ascending ends too, so the search can go by end.
  auto it = std::upper_bound(ranges_.begin(), ranges_.end(), offset,
                             [](int64_t off, const Range &r) { return off < r.second; });
  return static_cast<size_t>(it - ranges_.begin());
}

bool StagedRanges::contains(int64_t offset) const {
  size_t i = first_ending_after(offset);
  return i < ranges_.size() && ranges_[i].first <= offset;
}

void StagedRanges::add(int64_t begin, int64_t end) {
  if (begin >= end) return;
  // Every range that overlaps or touches [begin, end) merges into it.
  auto first = std::lower_bound(ranges_.begin(), ranges_.end(), begin,
                                [](const Range &r, int64_t b) { return r.second < b; });
  auto last = first;
  while (last != ranges_.end() && last->first <= end) {
    begin = std::min(begin, last->first);
    end = std::max(end, last->second);
    ++last;
  }
  first = ranges_.erase(first, last);
  ranges_.insert(first, Range{begin, end});
}

void StagedRanges::wrote(int64_t at, int64_t len) { add(at, at + len); }

void StagedRanges::inserted(int64_t at, int64_t len) {
  if (len <= 0) return;
  // From the back, stopping at the first range that ends by `at`: those before it end sooner
  // still.
  for (auto it = ranges_.rbegin(); it != ranges_.rend() && it->second > at; ++it) {
    if (it->first >= at) it->first += len;
    it->second += len;  // a range around `at` grows by the inserted bytes
  }
  add(at, at + len);
}

void StagedRanges::deleted(int64_t at, int64_t len) {
  if (len <= 0) return;
  int64_t end = at + len;
  // Offsets inside the cut collapse to `at`: deleting 5 bytes at 4 turns [2, 5) and [8, 12) into
  // [2, 4) and [4, 7), joined below as [2, 7).
  auto map = [&](int64_t x) { return x <= at ? x : x <= end ? at : x - len; };
  std::vector<Range> out;
  out.reserve(ranges_.size());
  for (const Range &r : ranges_) {
    Range m{map(r.first), map(r.second)};
    if (m.first >= m.second) continue;
    if (!out.empty() && out.back().second >= m.first)
      out.back().second = std::max(out.back().second, m.second);
    else
      out.push_back(m);
  }
  ranges_ = std::move(out);
}

}  // namespace tbview
