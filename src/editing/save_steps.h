// A save route as a short sequence of named steps. Before each step up to
// the commit point the route asks the save's table (tq_save_calls.step)
// whether it may go on, which is where a test fails or stops a save at a
// named step, and where a save may be cancelled.
#pragma once

#include "core/save_calls.h"

enum class StepOutcome {
  kNext,            // go on with the next step
  kSaved,           // the save is done
  kFailed,          // the message is set; the route's promise holds
  kInPlaceInstead,  // the rename route cannot keep what the target is: nothing left, go in place
};

template <class Job>
struct SaveStep {
  const char *name;
  StepOutcome (*run)(Job &job);
  bool before_commit;  // the step may still be refused
};

// Runs `steps` in order; a refused step ends the route through `job.refused`.
template <class Job, int N>
StepOutcome tq_run_steps(Job &job, const SaveStep<Job> (&steps)[N]) {
  for (const SaveStep<Job> &step : steps) {
    if (step.before_commit)
      if (int err = tq_save_calls.step(step.name)) return job.refused(err);
    const StepOutcome outcome = step.run(job);
    if (outcome != StepOutcome::kNext) return outcome;
  }
  return StepOutcome::kSaved;
}
