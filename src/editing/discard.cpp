/*
 * Clears the journal of a handle's open file, or fails with -1 when none is open.
 */
#include "core/error.h"
#include "core/state.h"
#include "tbhex.h"

extern "C" int tbf_discard(tb_file *f) noexcept {
  FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  tq_clear_journal(S);
  return 0;
}

extern "C" int tb_discard(void) noexcept { return tbf_discard(tq_default_file()); }
