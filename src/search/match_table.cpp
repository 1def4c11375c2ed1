/*
 * Answers questions about the handle's last search from its match table, without searching again.
 * A handle that has not searched has no table, which counts as zero matches. The stored count is
 * capped while the total is not, and the gap between them is what truncation means. Reading the
 * next match moves a cursor kept in the table, so callers on the same handle share one position.
 */
#include "search/match_table.h"

#include "core/error.h"
#include "core/state.h"
#include "tbhex.h"

namespace {

// The handle's state when a file is open, else null with "no file open".
FileState *open_file(tb_file *f) {
  FileState &S = tq_state(f);
  if (S.is_open) return &S;
  tq_err("no file open");
  return nullptr;
}

}  // namespace

extern "C" int tbf_search_count(tb_file *f) noexcept {
  const FileState *S = open_file(f);
  if (S == nullptr) return -1;
  return S->matches ? static_cast<int>(S->matches->n_matches) : 0;
}

extern "C" int tbf_search_truncated(tb_file *f) noexcept {
  const FileState *S = open_file(f);
  if (S == nullptr) return -1;
  // With 12000 matches found and 10000 stored, this gives 1, the count gives 10000 and the total
  // 12000.
  return S->matches && S->matches->n_total > S->matches->n_matches ? 1 : 0;
}

extern "C" int64_t tbf_search_total(tb_file *f) noexcept {
  const FileState *S = open_file(f);
  if (S == nullptr) return -1;
  return S->matches ? S->matches->n_total : 0;
}

extern "C" int64_t tbf_search_next(tb_file *f) noexcept {
  FileState *S = open_file(f);
  if (S == nullptr) return -1;
  MatchTable *m = S->matches.get();
  // The end of the matches also returns -1 but sets no message, unlike a handle with no open file.
  if (m == nullptr || m->match_cursor >= m->n_matches) return -1;
  return m->matches[m->match_cursor++];
}

extern "C" int64_t tbf_search_last(tb_file *f) noexcept {
  const FileState &S = tq_state(f);
  if (!S.is_open || !S.matches || S.matches->n_matches == 0) return -1;
  // The last stored match, which is not the last in the file when the table was truncated.
  return S.matches->matches[S.matches->n_matches - 1];
}

extern "C" int tb_search_count(void) noexcept { return tbf_search_count(tq_default_file()); }
extern "C" int tb_search_truncated(void) noexcept { return tbf_search_truncated(tq_default_file()); }
extern "C" int64_t tb_search_total(void) noexcept { return tbf_search_total(tq_default_file()); }
extern "C" int64_t tb_search_next(void) noexcept { return tbf_search_next(tq_default_file()); }
extern "C" int64_t tb_search_last(void) noexcept { return tbf_search_last(tq_default_file()); }
