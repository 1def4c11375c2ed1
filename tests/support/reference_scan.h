// The defining pattern scan, written plainly: the first byte by itself, then
// the rest in order; a match moves on by the pattern's length, a mismatch by
// one. The scan paths and the search are checked against it.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

namespace tbtest {

struct ScanResult {
  std::vector<std::int64_t> offsets;  // the first `capacity` matches
  std::int64_t total = 0;             // every match
  bool operator==(const ScanResult &) const = default;
};

inline void PrintTo(const ScanResult &r, std::ostream *os) {
  *os << "total " << r.total << ", " << r.offsets.size() << " stored";
  for (std::size_t i = 0; i < r.offsets.size() && i < 8; ++i) *os << (i ? ", " : ": ") << r.offsets[i];
}

// Matches of pat (mask 0xFF: compared, else a wildcard) in hay from `start`.
inline ScanResult reference_scan(const std::vector<unsigned char> &hay, const std::vector<unsigned char> &pat,
                                 const std::vector<unsigned char> &mask, std::int64_t start, std::int64_t capacity) {
  ScanResult r;
  const std::int64_t n = static_cast<std::int64_t>(hay.size()), len = static_cast<std::int64_t>(pat.size());
  std::int64_t p = start < 0 ? 0 : start;
  while (p <= n - len) {
    std::int64_t i = 0;
    if (mask[0] == 0xFF) {
      while (p <= n - len && hay[p] != pat[0]) ++p;
      if (p > n - len) break;
      i = 1;
    }
    while (i < len && (mask[i] != 0xFF || hay[p + i] == pat[i])) ++i;
    if (i == len) {
      if (static_cast<std::int64_t>(r.offsets.size()) < capacity) r.offsets.push_back(p);
      ++r.total;
      p += len;
    } else {
      ++p;
    }
  }
  return r;
}

}  // namespace tbtest
