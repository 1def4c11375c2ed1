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
  // The offsets are the logical file's (TB_SEARCH_LOGICAL): the context is
  // read from it too.
  bool logical = false;
};

struct tb_file;

// What every search does first, in the order the header gives its failures:
// checks the handle and the arguments, empties the handle's table (made on
// the first search) and builds the pattern into it. The table, or null with
// the message.
MatchTable *tq_begin_search(tb_file &S, const char *mode, const char *pattern);
