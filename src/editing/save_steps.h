// A save route as a short sequence of named steps. Before each step the
// route tells the save's table (tq_save_calls.step) which step runs, and up to
// the commit point asks it whether the save may go on: that is where a test
// fails or stops a save at a named step, and where a save may be cancelled.
// Past the commit point the answer is not asked for: the save has happened.
#pragma once

#include <cerrno>

#include "core/error.h"
#include "core/pass_meter.h"
#include "core/save_calls.h"
#include "core/state.h"
#include "tbhex.h"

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
// Before each step up to the commit point a cancel of the handle (tbf_cancel)
// refuses it the same way, which puts the target back as it was, and the
// save fails with "cancelled"; past that point the save finishes.
template <class Job, int N>
StepOutcome tq_run_steps(Job &job, const SaveStep<Job> (&steps)[N]) {
  for (const SaveStep<Job> &step : steps) {
    if (step.before_commit && tq_take_cancel(job.plan.S.signals)) {
      const StepOutcome outcome = job.refused(ECANCELED);
      // The plain refusal, with nothing left behind, is the cancel's; a
      // refusal that could not put the target back keeps its own message.
      if (tb_last_errno() == ECANCELED) tq_err("cancelled");
      return outcome;
    }
    const int err = tq_save_calls.step(step.name);
    if (err != 0 && step.before_commit) return job.refused(err);
    const StepOutcome outcome = step.run(job);
    if (outcome != StepOutcome::kNext) return outcome;
  }
  return StepOutcome::kSaved;
}
