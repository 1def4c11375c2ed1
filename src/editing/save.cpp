#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "core/error.h"
#include "core/logical.h"
#include "core/save_calls.h"
#include "core/state.h"
#include "editing/save_plan.h"
#include "editing/save_routes.h"
#include "tbhex.h"

namespace {

constexpr std::size_t kReopenPathSize = 4096;

// Opens the saved file again: by the path it was opened by while that names
// the saved file, else by the path saved to. Opening releases S.path first,
// so it is handed a copy.
int reopen(FileState &S, const std::string &target, const SavedFile &saved) {
  struct stat at {};
  const bool by_path = tq_save_calls.fstatat(AT_FDCWD, S.path, &at, 0) == 0 && at.st_dev == saved.dev && at.st_ino == saved.ino;
  char again[kReopenPathSize];
  std::snprintf(again, sizeof again, "%s", by_path ? S.path : target.c_str());
  return tq_map(S, again, static_cast<int>(S.is_rw));
}

int save(FileState &S, const char *path) {
  const bool in_place = path == nullptr || path[0] == '\0';
  // While the base is a kept copy, the file on disk is not the logical file
  // even with nothing staged.
  if (in_place && S.journal.n_edits() == 0 && S.kept == nullptr) {
    S.journal.forget_undone();  // like any save, even one with nothing to write
    return 0;
  }
  const std::string target = in_place ? S.path : path;
  if (tq_materialize(S) != 0) return -1;
  // Every mapped byte that the pieces need must still be in the file.
  if (tq_check_mapped(S, tq_logical_mapped_end(S)) != 0) return -1;

  SavePlan plan(S);
  if (tq_plan_save(target.c_str(), in_place, plan) != 0) return -1;
  SavedFile saved;
  StepOutcome outcome = StepOutcome::kInPlaceInstead;
  if (plan.route == SaveRoute::kDescriptor) outcome = tq_save_through_descriptor(plan, saved);
  if (plan.route == SaveRoute::kRename) outcome = tq_save_by_rename(plan, saved);
  if (outcome == StepOutcome::kInPlaceInstead) outcome = tq_save_in_place(plan, saved);
  if (outcome != StepOutcome::kSaved) {
    if (saved.left_mixed || (saved.committed && plan.reopen)) {
      // The mapping no longer shows the file as opened: the open file cannot
      // stay. A save that committed opens its new content again; one that
      // could not be put back leaves the rollback file for the next opening.
      char message[kErrorCapacity];
      std::snprintf(message, sizeof message, "%s", tb_last_error());
      const int code = tb_last_error_code(), err = tb_last_errno();
      if (saved.committed) reopen(S, target, saved);
      else tq_release(S);
      tq_err_put_back(message, code, err);
    }
    return -1;
  }
  if (plan.reopen) return reopen(S, target, saved);
  tq_clear_journal(S);
  return 0;
}

}  // namespace

extern "C" int tbf_save(tb_file *f, const char *path) noexcept {
  FileState &S = tq_state(f);
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  try {
    return save(S, path);
  } catch (const std::bad_alloc &) {
    tq_err("out of memory");
    return -1;
  }
}

extern "C" int tb_save(const char *path) noexcept { return tbf_save(tq_default_file(), path); }
