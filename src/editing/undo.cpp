// Undo and redo move the boundary between the staged entries and those taken
// back; an undone entry keeps its bytes in its slot until it is redone or
// forgotten.
#include "core/error.h"
#include "core/logical.h"
#include "core/state.h"
#include "editing/stage.h"
#include "tbhex.h"

extern "C" int tb_undo(void) noexcept {
  if (!tq_journal_editable()) return -1;
  if (S.n_edits == 0) {
    tq_err("nothing to undo");
    return -1;
  }
  --S.n_edits;
  ++S.n_undone;
  tq_logical_cut();
  return 0;
}

extern "C" int tb_redo(void) noexcept {
  if (!tq_journal_editable()) return -1;
  if (S.n_undone == 0) {
    tq_err("nothing to redo");
    return -1;
  }
  ++S.n_edits;
  --S.n_undone;
  S.logical_stale = 1;
  return 0;
}
