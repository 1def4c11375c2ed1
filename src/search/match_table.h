// The table of matches of the last search and the pattern it looked for.
// Process-wide like the open file; opening and closing files leave it alone.
#pragma once

#include <cstdint>

inline constexpr std::int64_t kMaxStoredMatches = 10000;

extern std::int64_t s_matches[kMaxStoredMatches];  // ascending
extern std::int64_t s_n_matches;                   // offsets stored, <= kMaxStoredMatches
extern std::int64_t s_n_total;                     // matches found, stored or not
extern std::int64_t s_match_cursor;                // next index tb_search_next returns
extern unsigned char s_search_pat[];
extern unsigned char s_search_mask[];  // 0xFF: compared; anything else: wildcard
extern std::int64_t s_search_patlen;
