// Anchors: places where both files hold the same short window of bytes,
// chosen by the content (a rolling gear hash whose top bits are zero), so
// that the same bytes yield the same anchors in either file wherever they
// sit.
#pragma once

#include <cstdint>
#include <vector>

#include "analysis/align_side.h"

struct Anchor {
  std::uint64_t key;  // the hash of the window of bytes that ends at `off`
  std::int64_t off;
};

// An anchor of A and one of B with the same window.
struct AnchorPair {
  std::int64_t a_off;
  std::int64_t b_off;
};

// How densely one level picks anchors: about one per `spacing` bytes, never
// two closer than `min_gap` (which bounds their number, and spares hashing
// the bytes up to the window of the first position that may be an anchor),
// over windows of `window` bytes (16, 32 or 64).
struct AnchorLevel {
  std::int64_t spacing;
  std::int64_t min_gap;
  int window;
};

AnchorLevel tq_anchor_level(std::int64_t spacing);

// Appends the anchors of side[lo, hi) to `out`. `tick` is called after each
// block read with the side's bytes read so far and stops the scan when it
// returns false. False when a read failed or the scan was stopped.
template <class Tick>
bool tq_scan_anchors(AlignSide &side, std::int64_t lo, std::int64_t hi, const AnchorLevel &level,
                     std::vector<Anchor> &out, Tick &&tick);

// The anchors whose window occurs once in A's list and once in B's, longest
// chain in order in both files (strictly increasing offsets on both sides).
// Sorts both lists.
void tq_chain_anchors(std::vector<Anchor> &a, std::vector<Anchor> &b, std::vector<AnchorPair> &chain);

// ---- the scan, inline so that the tick is -----------------------------------

namespace align_detail {

// The gear table: one random word per byte value (splitmix64, fixed seed, so
// that anchors never depend on the run).
struct GearTable {
  std::uint64_t v[256];
  constexpr GearTable() : v() {
    std::uint64_t s = 0x7468786865786131ULL;
    for (auto &x : v) {
      s += 0x9e3779b97f4a7c15ULL;
      std::uint64_t z = s;
      z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
      z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
      x = z ^ (z >> 31);
    }
  }
};
inline constexpr GearTable kGear{};

int bits_for(std::int64_t spacing);

}  // namespace align_detail

namespace align_detail {

template <int kWindow, class Tick>
bool scan(AlignSide &side, std::int64_t lo, std::int64_t hi, const AnchorLevel &level, std::vector<Anchor> &out,
          Tick &tick) {
  // Shifting by 64 / window makes every byte leave the word after `window`
  // bytes, so the hash at a position is the hash of the window ending there.
  constexpr int shift = 64 / kWindow;
  constexpr std::int64_t window = kWindow;
  const std::int64_t min_gap = level.min_gap;
  // Past min_gap, each position is an anchor with odds 1 / (spacing -
  // min_gap): that many top bits are zero.
  const std::uint64_t mask = ~std::uint64_t{0} << (64 - bits_for(level.spacing - min_gap));
  std::int64_t next_test = lo + std::max(min_gap, window);
  std::int64_t pos = lo;
  std::uint64_t h = 0;
  while (pos < hi) {
    // Bytes before the window of the next position tested need no hashing.
    if (pos < next_test - window) {
      pos = next_test - window;
      h = 0;
      if (pos >= hi) break;
    }
    const std::int64_t n = std::min(hi - pos, AlignSide::kFill);
    const unsigned char *p = side.view(pos, n);
    if (p == nullptr || !tick(side.bytes_read())) return false;
    for (std::int64_t i = 0; i < n; ++i) {
      h = (h << shift) + kGear.v[p[i]];
      if ((h & mask) == 0) [[unlikely]] {
        const std::int64_t q = pos + i + 1;
        if (q >= next_test) {
          out.push_back(Anchor{h, q});
          next_test = q + min_gap;
          const std::int64_t skip_to = next_test - window - pos;  // in this block
          if (skip_to > i + 1) {
            if (skip_to >= n) break;
            i = skip_to - 1;
            h = 0;
          }
        }
      }
    }
    pos += n;
  }
  return true;
}

}  // namespace align_detail

template <class Tick>
bool tq_scan_anchors(AlignSide &side, std::int64_t lo, std::int64_t hi, const AnchorLevel &level,
                     std::vector<Anchor> &out, Tick &&tick) {
  switch (level.window) {
    case 64: return align_detail::scan<64>(side, lo, hi, level, out, tick);
    case 32: return align_detail::scan<32>(side, lo, hi, level, out, tick);
    default: return align_detail::scan<16>(side, lo, hi, level, out, tick);
  }
}
