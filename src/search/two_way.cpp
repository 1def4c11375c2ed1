#include "search/two_way.h"

#include <algorithm>
#include <cstring>

namespace {

// Start of the maximal suffix of x under the byte order (or its reverse when
// `reversed`), and that suffix's period.
std::int64_t maximal_suffix(const unsigned char *x, std::int64_t m, bool reversed, std::int64_t *period) {
  std::int64_t ms = -1, j = 0, k = 1, p = 1;
  while (j + k < m) {
    unsigned char a = x[j + k], b = x[ms + k];
    bool smaller = reversed ? a > b : a < b;
    if (smaller) {
      j += k;
      k = 1;
      p = j - ms;
    } else if (a == b) {
      if (k != p) {
        ++k;
      } else {
        j += p;
        k = 1;
      }
    } else {
      ms = j;
      j = ms + 1;
      k = p = 1;
    }
  }
  *period = p;
  return ms;
}

}  // namespace

TwoWay tq_two_way_prepare(const unsigned char *needle, std::int64_t len) {
  TwoWay tw;
  tw.needle = needle;
  tw.len = len;
  std::int64_t p1 = 1, p2 = 1;
  std::int64_t i = maximal_suffix(needle, len, false, &p1);
  std::int64_t j = maximal_suffix(needle, len, true, &p2);
  tw.critical = i > j ? i : j;
  tw.period = i > j ? p1 : p2;
  std::int64_t ell = tw.critical;
  if (tw.period + ell + 1 <= len && std::memcmp(needle, needle + tw.period, static_cast<std::size_t>(ell + 1)) == 0) {
    tw.periodic = true;
  } else {
    tw.periodic = false;
    tw.period = std::max(ell + 1, len - ell - 1) + 1;
  }
  return tw;
}

std::int64_t tq_two_way_find(const TwoWay &tw, const unsigned char *hay, std::int64_t hay_len, std::int64_t from) {
  const unsigned char *x = tw.needle;
  const std::int64_t m = tw.len, ell = tw.critical, per = tw.period;
  std::int64_t j = from;
  if (tw.periodic) {
    // `memory` is how much of the needle's prefix is known to match after a
    // shift by the period, so that periodic needles never rescan it.
    std::int64_t memory = -1;
    while (j <= hay_len - m) {
      std::int64_t i = std::max(ell, memory) + 1;
      while (i < m && x[i] == hay[i + j]) ++i;
      if (i >= m) {
        i = ell;
        while (i > memory && x[i] == hay[i + j]) --i;
        if (i <= memory) return j;
        j += per;
        memory = m - per - 1;
      } else {
        j += i - ell;
        memory = -1;
      }
    }
  } else {
    while (j <= hay_len - m) {
      std::int64_t i = ell + 1;
      while (i < m && x[i] == hay[i + j]) ++i;
      if (i >= m) {
        i = ell;
        while (i >= 0 && x[i] == hay[i + j]) --i;
        if (i < 0) return j;
        j += per;
      } else {
        j += i - ell;
      }
    }
  }
  return -1;
}
