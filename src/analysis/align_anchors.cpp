#include "analysis/align_anchors.h"

#include <algorithm>
#include <bit>

namespace align_detail {

int bits_for(std::int64_t spacing) {
  return std::max(1, static_cast<int>(std::bit_width(static_cast<std::uint64_t>(spacing))) - 1);
}

}  // namespace align_detail

AnchorLevel tq_anchor_level(std::int64_t spacing) {
  // Long windows where anchors are sparse (a chance match of 64 bytes is
  // rare), shorter ones where they must fit between changes a few dozen bytes
  // apart.
  int window = spacing >= 128 ? 64 : spacing >= 64 ? 32 : 16;
  // Sparse anchors skip three quarters of the way to the next: the top
  // level, which reads all of both files, hashes a quarter of their bytes.
  std::int64_t min_gap = spacing >= 1024 ? spacing / 4 * 3 : spacing / 2;
  return AnchorLevel{spacing, min_gap, window};
}

namespace {

// Keeps the anchors whose key occurs once in the sorted list.
void keep_unique(std::vector<Anchor> &v) {
  std::size_t w = 0;
  for (std::size_t i = 0; i < v.size();) {
    std::size_t j = i + 1;
    while (j < v.size() && v[j].key == v[i].key) ++j;
    if (j == i + 1) v[w++] = v[i];
    i = j;
  }
  v.resize(w);
}

}  // namespace

void tq_chain_anchors(std::vector<Anchor> &a, std::vector<Anchor> &b, std::vector<AnchorPair> &chain) {
  chain.clear();
  auto by_key = [](const Anchor &x, const Anchor &y) { return x.key < y.key; };
  std::sort(a.begin(), a.end(), by_key);
  std::sort(b.begin(), b.end(), by_key);
  keep_unique(a);
  keep_unique(b);
  std::vector<AnchorPair> pairs;
  for (std::size_t i = 0, j = 0; i < a.size() && j < b.size();) {
    if (a[i].key < b[j].key) {
      ++i;
    } else if (b[j].key < a[i].key) {
      ++j;
    } else {
      pairs.push_back(AnchorPair{a[i].off, b[j].off});
      ++i;
      ++j;
    }
  }
  if (pairs.empty()) return;
  std::sort(pairs.begin(), pairs.end(), [](const AnchorPair &x, const AnchorPair &y) { return x.b_off < y.b_off; });
  // Longest strictly increasing run of a_off (patience sorting): tails[k] is
  // the pair that ends the best chain of length k + 1 found so far.
  std::vector<std::int32_t> tails, prev(pairs.size(), -1);
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    auto at = std::lower_bound(tails.begin(), tails.end(), pairs[i].a_off,
                               [&](std::int32_t t, std::int64_t v) { return pairs[static_cast<std::size_t>(t)].a_off < v; });
    if (at != tails.begin()) prev[i] = *(at - 1);
    if (at == tails.end())
      tails.push_back(static_cast<std::int32_t>(i));
    else
      *at = static_cast<std::int32_t>(i);
  }
  chain.resize(tails.size());
  for (std::int32_t k = tails.back(), w = static_cast<std::int32_t>(tails.size()) - 1; k >= 0; k = prev[static_cast<std::size_t>(k)], --w)
    chain[static_cast<std::size_t>(w)] = pairs[static_cast<std::size_t>(k)];
}
