// Devices, FIFOs and the other targets that are not regular files: written
// through their descriptor from the start, as they stream. Nothing can be put
// back there.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "core/open_file_identity.h"
#include "core/save_calls.h"
#include "core/state.h"
#include "editing/range_writer.h"
#include "editing/save_routes.h"

namespace {

struct DescriptorJob {
  SavePlan &plan;
  SavedFile &saved;
  UniqueFd fd;
  StepOutcome refused(int err) { return tq_write_failed(plan.shown, err); }
};

StepOutcome open_target(DescriptorJob &job) {
  // Without O_NONBLOCK a FIFO that nobody reads would block the caller forever.
  job.fd.reset(tq_open_target(job.plan.target, O_WRONLY | O_TRUNC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!job.fd || tq_save_calls.fstat(job.fd.get(), &st) != 0) {
    tq_err_sys(errno, "cannot open for write: %s (%s)", job.plan.shown, std::strerror(errno));
    return StepOutcome::kFailed;
  }
  const int flags = tq_save_calls.fcntl(job.fd.get(), F_GETFL, 0);
  if (flags >= 0) tq_save_calls.fcntl(job.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  job.saved = SavedFile{st.st_dev, st.st_ino};
  return StepOutcome::kNext;
}

StepOutcome write_logical_file(DescriptorJob &job) {
  const FileState &S = job.plan.S;
  BaseSource from;
  from.fd = tq_mapped_source_fd(S);
  from.map = S.map;
  from.map_len = S.map_len;
  const int err = tq_stream_logical(S, job.fd.get(), from);
  if (err == kSourceCutShort) {
    tq_err("file changed on disk: %s", S.path);
    return StepOutcome::kFailed;
  }
  return err != 0 ? tq_write_failed(job.plan.shown, err) : StepOutcome::kNext;
}

StepOutcome sync_target(DescriptorJob &job) {
  if (int err = tq_sync(job.fd.get())) return tq_write_failed(job.plan.shown, err);
  return StepOutcome::kNext;
}

// What a stream that seeks to its end sees: -1 for what cannot seek.
StepOutcome check_size(DescriptorJob &job) {
  const FileState &S = job.plan.S;
  const long long got = tq_save_calls.lseek(job.fd.get(), 0, SEEK_END);
  if (got == S.logical_len) return StepOutcome::kNext;
  tq_err("save size mismatch: expected %lld got %lld", static_cast<long long>(S.logical_len), got);
  return StepOutcome::kFailed;
}

const SaveStep<DescriptorJob> kDescriptorRoute[] = {
    {"open the target", open_target, true},
    {"write the logical file", write_logical_file, true},
    {"sync the target", sync_target, false},
    {"check the size", check_size, false},
};

}  // namespace

StepOutcome tq_save_through_descriptor(SavePlan &plan, SavedFile &saved) {
  DescriptorJob job{plan, saved, {}};
  return tq_run_steps(job, kDescriptorRoute);
}
