/*
 * Turns a masked pattern into the plan a scan runs on, and compares or counts candidates by that
 * plan. tq_scan_plan picks two filter positions by byte commonness and records the longest
 * wildcard-free run for the fallback. tq_scan_verify then settles single candidates, while
 * tq_count_portable tallies a countable plan from the two filter bytes alone. The plan must be
 * filled first.
 */
#include "search/scan_plan.h"

#include <algorithm>
#include <cstring>

namespace {

// A rough commonness of each byte value in files people search (text, code,
// executables, documents): higher is more common. Only the order matters.
int byte_commonness(unsigned char b) {
  if (b == 0x00) return 100;
  if (b == ' ') return 95;
  if (b == 0xFF) return 90;
  // strchr also finds the terminator, so 0x00 has to be ruled out by an earlier test.
  if (std::strchr("etaoinsrhl", b) != nullptr) return 85;
  if (b >= 'a' && b <= 'z') return 75;
  if (b == '\n' || b == '\r' || b == '\t') return 70;
  if (b >= '0' && b <= '9') return 65;
  if (b >= 'A' && b <= 'Z') return 60;
  if (b == 0x01 || b == 0x02 || b == 0x04 || b == 0x08 || b == 0x10 || b == 0x20 || b == 0x40 || b == 0x80)
    return 55;
  if (b > 0x20 && b < 0x7F) return 50;
  if (b < 0x20) return 30;
  return 20;  // 0x7F and the upper half
}

}  // namespace

void tq_scan_plan(ScanPlan &plan, const unsigned char *pat, const unsigned char *mask, std::int64_t len) {
  plan.pat = pat;
  plan.len = len;
  std::int64_t n_exact = 0;
  std::int64_t run = 0;
  plan.seg_off = 0;
  plan.seg_len = 0;
  plan.pos1 = -1;
  for (std::int64_t i = 0; i < len; ++i) {
    bool compared = mask[i] == 0xFF;
    // Any mask value but 0xFF becomes 0, so the AND in tq_scan_verify keeps whole bytes or
    // nothing.
    plan.exact_mask[i] = compared ? 0xFF : 0x00;
    if (!compared) {
      run = 0;
      continue;
    }
    ++n_exact;
    // Strictly longer, so the leftmost of equal runs wins. With compared positions 0, 1, 3, 4, 5
    // the run ending at 5 gives seg_off 5 - 3 + 1 = 3.
    if (++run > plan.seg_len) {
      plan.seg_len = run;
      plan.seg_off = i - run + 1;
    }
    if (plan.pos1 < 0 || byte_commonness(pat[i]) < byte_commonness(pat[plan.pos1])) plan.pos1 = i;
  }
  plan.exact = n_exact == len;
  plan.all_wild = n_exact == 0;
  plan.countable = plan.exact && (len == 1 || (len == 2 && pat[0] != pat[1]));
  // The filter bytes and the segment stay unset here, so callers test all_wild before scanning.
  if (plan.all_wild) return;

  // The second position prefers a byte value other than the first's, since a
  // run of one value would pass both tests at once.
  plan.pos2 = -1;
  // The penalty of 1000 exceeds every commonness, so a repeat of the first byte wins only when no
  // other value is compared.
  auto rank = [&](std::int64_t i) { return byte_commonness(pat[i]) + (pat[i] == pat[plan.pos1] ? 1000 : 0); };
  for (std::int64_t i = 0; i < len; ++i) {
    if (plan.exact_mask[i] == 0 || i == plan.pos1) continue;
    if (plan.pos2 < 0 || rank(i) < rank(plan.pos2)) plan.pos2 = i;
  }
  if (plan.pos2 < 0) plan.pos2 = plan.pos1;
  plan.byte1 = pat[plan.pos1];
  plan.byte2 = pat[plan.pos2];
  plan.seg = tq_two_way_prepare(pat + plan.seg_off, plan.seg_len);
}

bool tq_scan_verify(const ScanPlan &plan, const unsigned char *hay, std::int64_t *cost) {
  const unsigned char *pat = plan.pat, *m = plan.exact_mask;
  std::int64_t i = 0;
  for (; i + 8 <= plan.len; i += 8) {
    std::uint64_t h, p, k;
    std::memcpy(&h, hay + i, 8);
    std::memcpy(&p, pat + i, 8);
    std::memcpy(&k, m + i, 8);
    // The lowest set bit lies in the first differing byte on a little-endian machine: bit 26 in
    // the second word gives a cost of 8 + 3 + 1 = 12.
    if (std::uint64_t diff = (h ^ p) & k) {
      *cost = i + __builtin_ctzll(diff) / 8 + 1;
      return false;
    }
  }
  for (; i < plan.len; ++i) {
    if ((hay[i] ^ pat[i]) & m[i]) {
      *cost = i + 1;
      return false;
    }
  }
  *cost = plan.len;
  return true;
}

std::int64_t tq_count_portable(const ScanPlan &plan, const unsigned char *hay, std::int64_t n, std::int64_t p,
                               ScanSink &sink) {
  const std::int64_t last = n - plan.len;
  const unsigned char *at1 = hay + plan.pos1, *at2 = hay + plan.pos2;
  const unsigned char b1 = plan.byte1, b2 = plan.byte2;
  std::int64_t count = 0;
  // Byte-wide sums in short blocks let the compiler vectorize the loop.
  while (p <= last) {
    // At most 255 positions per block, since the byte-wide sum would wrap to 0 at 256 matches.
    const std::int64_t stop = std::min(last + 1, p + 255);
    unsigned char block = 0;
    for (std::int64_t q = p; q < stop; ++q) block += static_cast<unsigned char>((at1[q] == b1) & (at2[q] == b2));
    count += block;
    p = stop;
  }
  sink.total += count;
  sink.counted += count;
  return p;
}
