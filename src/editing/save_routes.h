// The two routes of a save and the descriptor write (see save_plan.h for
// which serves what). Each returns kSaved, kFailed with the message set, or
// (the rename route only) kInPlaceInstead with nothing left behind.
#pragma once

#include <sys/types.h>

#include "editing/save_plan.h"
#include "editing/save_steps.h"

// The inode that holds the saved content, and how a failed save ended.
struct SavedFile {
  dev_t dev = 0;
  ino_t ino = 0;
  // Past the commit point: the target holds the new content although a
  // later step failed.
  bool committed = false;
  // The open file was written and could not be put back: it now holds a mix
  // of old and new bytes (its old bytes are in the rollback file).
  bool left_mixed = false;
};

StepOutcome tq_save_by_rename(SavePlan &plan, SavedFile &saved);
StepOutcome tq_save_in_place(SavePlan &plan, SavedFile &saved);
StepOutcome tq_save_through_descriptor(SavePlan &plan, SavedFile &saved);

// "write failed: PATH (REASON)"; returns kFailed.
StepOutcome tq_write_failed(const char *path, int err);
