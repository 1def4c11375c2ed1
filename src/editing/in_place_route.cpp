// The in-place route: the target itself is written, only where it changes,
// after the old bytes of those ranges are durable in a rollback file. A step
// that fails after the target was touched puts them back; removing the
// rollback file is the commit point.
#include <fcntl.h>
#include <linux/falloc.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "core/logical.h"
#include "core/open_file_identity.h"
#include "core/save_calls.h"
#include "core/state.h"
#include "editing/checksum.h"
#include "editing/range_writer.h"
#include "editing/rollback_file.h"
#include "editing/save_routes.h"

namespace {

struct InPlaceJob {
  SavePlan &plan;
  SavedFile &saved;
  UniqueFd fd;
  bool open_file = false;   // the target is the open file
  int source_fd = -1;       // where the mapped bytes are read: the open file's descriptor, or none
  InPlaceChange change;
  std::vector<ByteRange> data;  // the ranges of the new bytes that hold data, not holes
  StrippedByWrite was;
  RollbackFile rollback;
  bool has_rollback = false;
  bool touched = false;     // the target may differ from what it was

  InPlaceJob(SavePlan &p, SavedFile &s) : plan(p), saved(s) {}
  StepOutcome refused(int err) { return failed(err); }

  // Puts the target back as it was where it was touched, then reports `err`
  // (an errno, or kSourceCutShort) as the step's failure.
  StepOutcome failed(int err) {
    int lost = 0;
    if (touched) lost = rollback.restore(fd.get());
    if (has_rollback && lost == 0) {
      rollback.remove();
      has_rollback = false;
    }
    if (lost != 0) {
      saved.left_mixed = open_file;
      tq_err_sys(err == kSourceCutShort ? 0 : err, "write failed: %s (%s); putting the old bytes back failed too (%s): they are kept in %s", plan.shown,
             err == kSourceCutShort ? "file changed on disk" : std::strerror(err), std::strerror(lost),
             rollback.path().c_str());
      return StepOutcome::kFailed;
    }
    if (err == kSourceCutShort) {
      tq_err("file changed on disk: %s", plan.S.path);
      return StepOutcome::kFailed;
    }
    return tq_write_failed(plan.shown, err);
  }

  // Where the mapped bytes of the new content are read from: once the old
  // bytes are aside, from there, their holes punched into the target.
  BaseSource source(bool aside) const {
    BaseSource from;
    from.fd = source_fd;
    from.holes = aside ? Holes::kPunch : Holes::kSkip;
    from.map = plan.S.map;
    from.map_len = plan.S.map_len;
    if (aside && open_file && change.shifts && !change.saved.empty()) {
      from.aside = rollback.fd();
      from.from = change.saved.front().begin;
      from.at = rollback.data_start();
    }
    return from;
  }
};

StepOutcome open_target(InPlaceJob &job) {
  // O_NONBLOCK: a lease or mandatory lock makes it fail rather than hang.
  job.fd.reset(tq_open_target(job.plan.target, O_RDWR | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (!job.fd || tq_save_calls.fstat(job.fd.get(), &st) != 0) {
    tq_err_sys(errno, "cannot open for write: %s (%s)", job.plan.shown, std::strerror(errno));
    return StepOutcome::kFailed;
  }
  if (st.st_dev != job.plan.target.st.st_dev || st.st_ino != job.plan.target.st.st_ino) {
    tq_err("file replaced on disk: %s", job.plan.shown);
    return StepOutcome::kFailed;
  }
  const int flags = tq_save_calls.fcntl(job.fd.get(), F_GETFL, 0);
  if (flags >= 0) tq_save_calls.fcntl(job.fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  const FileState &S = job.plan.S;
  job.open_file = tq_is_open_file(S, st);
  job.source_fd = job.open_file ? S.fd : tq_mapped_source_fd(S);
  job.change = tq_in_place_change(S, job.open_file, st.st_size);
  if (int err = tq_stripped_by_write(job.fd.get(), tq_target_proc_path(job.plan.target), job.was))
    return tq_write_failed(job.plan.shown, err);
  job.saved = SavedFile{st.st_dev, st.st_ino};
  return StepOutcome::kNext;
}

// No room for it: the save fails before the target is touched.
StepOutcome write_rollback_file(InPlaceJob &job) {
  Checksum sum;
  int err = tq_write_logical(job.plan.S, -1, job.change.writes, job.source(false), &sum, &job.data);
  if (err == 0) err = job.rollback.create(job.plan.target, job.fd.get(), job.change, sum.value(), job.was);
  if (err != 0) return job.failed(err);
  job.has_rollback = true;
  return StepOutcome::kNext;
}

// Room for the bytes that will hold data, taken before the first byte is
// written, so that a full disk fails here rather than half-way; never over
// what stays a hole. Where the file system cannot, the writes find out.
StepOutcome reserve_room(InPlaceJob &job) {
  job.touched = true;
  for (const ByteRange &r : job.data) {
    if (tq_save_calls.fallocate(job.fd.get(), FALLOC_FL_KEEP_SIZE, r.begin, r.len()) == 0) continue;
    if (errno == EOPNOTSUPP || errno == ENOSYS || errno == EINVAL || errno == ENODEV) break;
    if (errno == EINTR) continue;  // nothing is lost by not reserving this range
    return job.failed(errno);
  }
  return StepOutcome::kNext;
}

// The new bytes, read from the rollback copy where they are old bytes that
// move (the file being overwritten is never read back), then the new size:
// a file that grows is grown first, one that shrinks is cut last, so that
// the size is always the old or the new one.
StepOutcome write_new_bytes(InPlaceJob &job) {
  const int fd = job.fd.get();
  const InPlaceChange &c = job.change;
  if (c.new_size > c.old_size && tq_retry_eintr([&] { return tq_save_calls.ftruncate(fd, c.new_size); }) != 0)
    return job.failed(errno);
  if (int err = tq_write_logical(job.plan.S, fd, c.writes, job.source(true), nullptr)) return job.failed(err);
  if (c.new_size < c.old_size && tq_retry_eintr([&] { return tq_save_calls.ftruncate(fd, c.new_size); }) != 0)
    return job.failed(errno);
  return StepOutcome::kNext;
}

// A write strips the capability, and the set-ID bits for a caller without
// CAP_FSETID: they are set again.
StepOutcome set_attributes_again(InPlaceJob &job) {
  if (int err = tq_restore_stripped(job.fd.get(), job.was)) return job.failed(err);
  return StepOutcome::kNext;
}

StepOutcome sync_target(InPlaceJob &job) {
  if (int err = tq_sync(job.fd.get())) return job.failed(err);
  const long long got = tq_save_calls.lseek(job.fd.get(), 0, SEEK_END);
  if (got != job.change.new_size) {
    StepOutcome outcome = job.failed(EIO);
    if (!job.saved.left_mixed)
      tq_err("save size mismatch: expected %lld got %lld", static_cast<long long>(job.change.new_size), got);
    return outcome;
  }
  return StepOutcome::kNext;
}

StepOutcome remove_rollback_file(InPlaceJob &job) {
  if (tq_save_calls.unlinkat(job.rollback.dir(), job.rollback.name().c_str(), 0) != 0) return job.failed(errno);
  job.has_rollback = false;
  job.saved.committed = true;
  return StepOutcome::kNext;
}

StepOutcome sync_rollback_directory(InPlaceJob &job) {
  if (int err = tq_sync_dir(job.rollback.dir())) return tq_write_failed(job.plan.shown, err);
  return StepOutcome::kNext;
}

const SaveStep<InPlaceJob> kInPlaceRoute[] = {
    {"open the target", open_target, true},
    {"write the rollback file", write_rollback_file, true},
    {"reserve room", reserve_room, true},
    {"write the new bytes", write_new_bytes, true},
    {"set the attributes again", set_attributes_again, true},
    {"sync the target", sync_target, true},
    {"remove the rollback file", remove_rollback_file, true},  // the commit point
    {"sync the rollback file's directory", sync_rollback_directory, false},
};

}  // namespace

StepOutcome tq_save_in_place(SavePlan &plan, SavedFile &saved) {
  InPlaceJob job(plan, saved);
  return tq_run_steps(job, kInPlaceRoute);
}
