#include "search/match_table.h"

#include "core/error.h"
#include "core/state.h"
#include "search/scan.h"
#include "tbhex.h"

std::int64_t s_matches[kMaxStoredMatches];
std::int64_t s_n_matches;
std::int64_t s_n_total;
std::int64_t s_match_cursor;
unsigned char s_search_pat[kMaxPattern];
unsigned char s_search_mask[kMaxPattern];
std::int64_t s_search_patlen;

extern "C" int tb_search_count(void) noexcept {
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  return static_cast<int>(s_n_matches);
}

extern "C" int tb_search_truncated(void) noexcept {
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  return s_n_total > s_n_matches ? 1 : 0;
}

extern "C" int64_t tb_search_total(void) noexcept {
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  return s_n_total;
}

extern "C" int64_t tb_search_next(void) noexcept {
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  if (s_match_cursor >= s_n_matches) return -1;
  return s_matches[s_match_cursor++];
}

extern "C" int64_t tb_search_last(void) noexcept {
  if (!S.is_open || s_n_matches == 0) return -1;
  return s_matches[s_n_matches - 1];
}
