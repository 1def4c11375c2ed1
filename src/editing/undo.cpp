// Undo and redo move the boundary between the staged entries and those taken
// back; an undone entry keeps its bytes in its slot until it is redone or
// forgotten.
#include "core/error.h"
#include "core/logical.h"
#include "core/state.h"
#include "tbhex.h"

namespace {

bool may_edit() {
  if (!S.is_open) {
    tq_err("no file open");
    return false;
  }
  if (!S.is_rw) {
    tq_err("file opened read-only - use tb_open_rw");
    return false;
  }
  return true;
}

}  // namespace

extern "C" int tb_undo(void) noexcept {
  if (!may_edit()) return -1;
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
  if (!may_edit()) return -1;
  if (S.n_undone == 0) {
    tq_err("nothing to redo");
    return -1;
  }
  ++S.n_edits;
  --S.n_undone;
  S.logical_stale = 1;
  return 0;
}
