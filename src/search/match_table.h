// The table of matches of a handle's last search and the pattern it looked
// for. Opening and closing files leave it alone.
#pragma once

#include <cstdint>

#include "search/scan.h"

inline constexpr std::int64_t kMaxStoredMatches = 10000;

struct MatchTable {
  std::int64_t matches[kMaxStoredMatches];  // ascending
  std::int64_t n_matches = 0;               // offsets stored, <= kMaxStoredMatches
  std::int64_t n_total = 0;                 // matches found, stored or not
  std::int64_t match_cursor = 0;            // next index tb_search_next returns
  unsigned char search_pat[kMaxPattern];
  unsigned char search_mask[kMaxPattern];  // 0xFF: compared; anything else: wildcard
  std::int64_t search_patlen = 0;
};
