// Undo and redo move the boundary between the staged entries and those taken
// back; an undone entry keeps its bytes in its slot until it is redone or
// forgotten.
#include "core/error.h"
#include "core/logical.h"
#include "core/state.h"
#include "editing/stage.h"
#include "tbhex.h"

extern "C" int tbf_undo(tb_file *f) noexcept {
  FileState &S = tq_state(f);
  if (!tq_journal_editable(S)) return -1;
  if (!S.journal.take_back()) {
    tq_err("nothing to undo");
    return -1;
  }
  tq_logical_cut(S);
  return 0;
}

extern "C" int tbf_redo(tb_file *f) noexcept {
  FileState &S = tq_state(f);
  if (!tq_journal_editable(S)) return -1;
  if (!S.journal.restage()) {
    tq_err("nothing to redo");
    return -1;
  }
  tq_logical_follow(S);
  return 0;
}

extern "C" int tb_undo(void) noexcept { return tbf_undo(tq_default_file()); }

extern "C" int tb_redo(void) noexcept { return tbf_redo(tq_default_file()); }
