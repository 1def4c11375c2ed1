// How a pattern is scanned: the bytes its candidate filter looks at, the exact
// segment its fallback searches for, and the comparison of a candidate.
#pragma once

#include <cstdint>

#include "search/scan.h"
#include "search/two_way.h"

struct ScanPlan {
  const unsigned char *pat;
  std::int64_t len;
  unsigned char exact_mask[kMaxPattern];  // 0xFF where the byte is compared, else 0
  bool exact;     // no wildcard at all
  bool all_wild;  // nothing to compare
  // The filter's two bytes are the whole pattern and two occurrences can
  // never overlap (one byte, or two different ones): every position that
  // passes the filter is a match, so once the table is full the rest of the
  // scan just counts them.
  bool countable;
  // Filter: two compared positions whose bytes should rarely both occur
  // (the same position twice when only one byte is compared).
  std::int64_t pos1, pos2;
  unsigned char byte1, byte2;
  // Fallback: the longest run of compared bytes and its searcher.
  std::int64_t seg_off, seg_len;
  TwoWay seg;
};

// Fills `plan` for pat/mask (see tq_scan); `pat` must outlive the plan.
void tq_scan_plan(ScanPlan &plan, const unsigned char *pat, const unsigned char *mask, std::int64_t len);

// Compares the plan's pattern with hay[0..len); *cost receives the number of
// bytes looked at, for the filters' bookkeeping.
bool tq_scan_verify(const ScanPlan &plan, const unsigned char *hay, std::int64_t *cost);

// Filters give up when their work outgrows their progress by this much,
// so that dense candidates never cost more than a constant per file byte.
inline constexpr std::int64_t kCandidateCost = 16;
inline constexpr std::int64_t kWorkPerByte = 4;
inline std::int64_t tq_filter_slack(const ScanPlan &plan) { return 4096 + 2 * plan.len; }

// For a countable plan: adds the matches at candidates p..n - len to the
// sink's total without storing them, and returns n - len + 1.
std::int64_t tq_count_portable(const ScanPlan &plan, const unsigned char *hay, std::int64_t n, std::int64_t p,
                               ScanSink &sink);
