// The rename route: a new file beside the target, written, given the target's
// owner, attributes and mode, made durable and checked, then renamed over the
// target. Until the rename the new file has no name (O_TMPFILE), so a save
// that fails or is killed leaves the directory as it was.
#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "core/error.h"
#include "core/logical.h"
#include "core/open_file_identity.h"
#include "core/save_calls.h"
#include "core/state.h"
#include "editing/file_attributes.h"
#include "editing/range_writer.h"
#include "editing/save_routes.h"

namespace {

constexpr int kNameAttempts = 32;

std::uint64_t random_tag() {
  std::uint64_t tag = 0;
  if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof tag)) return tag;
  // Without entropy the name is still unique enough; O_EXCL and linkat keep it safe.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  static std::uint64_t counter = 0;
  return (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ static_cast<std::uint64_t>(ts.tv_sec) ^
         (static_cast<std::uint64_t>(getpid()) << 40) ^ ++counter * 0x9E3779B97F4A7C15ull;
}

std::string random_name() {
  char name[32];
  std::snprintf(name, sizeof name, ".tbhex-%016llx", static_cast<unsigned long long>(random_tag()));
  return name;
}

struct RenameJob {
  SavePlan &plan;
  SavedFile &saved;
  UniqueFd out;
  std::string name;    // the new file's name in the target's directory, once it has one
  bool renamed = false;
  FileAttributes attributes;
  struct stat mine {};

  RenameJob(SavePlan &p, SavedFile &s) : plan(p), saved(s) {}
  RenameJob(const RenameJob &) = delete;
  RenameJob &operator=(const RenameJob &) = delete;
  ~RenameJob() {
    if (!name.empty() && !renamed) {
      const int err = errno;
      tq_save_calls.unlinkat(dir(), name.c_str(), 0);
      errno = err;
    }
  }
  int dir() const { return plan.target.dir.get(); }
  StepOutcome refused(int err) { return tq_write_failed(plan.shown, err); }
};

// Where the directory refuses new files the target is written in place;
// a path that leads nowhere is the target's own fault.
StepOutcome create_failed(RenameJob &job, int err) {
  if ((err == EACCES || err == EPERM) && job.plan.target.exists) return StepOutcome::kInPlaceInstead;
  if (err == ENOENT || err == ENOTDIR || err == ELOOP || err == EISDIR || err == EACCES || err == EPERM) {
    tq_err_sys(err, "cannot open for write: %s (%s)", job.plan.shown, std::strerror(err));
    return StepOutcome::kFailed;
  }
  return tq_write_failed(job.plan.shown, err);
}

StepOutcome create_new_file(RenameJob &job) {
  const unsigned mode = job.plan.target.exists ? 0600 : 0644;
  int fd = tq_retry_eintr([&] { return tq_save_calls.openat(job.dir(), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode); });
  if (fd < 0 && (errno == EISDIR || errno == EOPNOTSUPP)) {
    // A file system or kernel without unnamed files: a name of its own.
    for (int attempt = 0; attempt < kNameAttempts && fd < 0; ++attempt) {
      std::string name = random_name();
      fd = tq_retry_eintr([&] {
        return tq_save_calls.openat(job.dir(), name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      });
      if (fd >= 0) job.name = std::move(name);
      else if (errno != EEXIST) break;
    }
  }
  if (fd < 0) return create_failed(job, errno);
  job.out.reset(fd);
  return StepOutcome::kNext;
}

StepOutcome read_attributes(RenameJob &job) {
  if (!job.plan.target.exists) return StepOutcome::kNext;
  if (int err = tq_read_attributes(tq_target_proc_path(job.plan.target).c_str(), job.attributes))
    return tq_write_failed(job.plan.shown, err);
  return StepOutcome::kNext;
}

StepOutcome write_logical_file(RenameJob &job) {
  FileState &S = job.plan.S;
  BaseSource source;
  source.fd = tq_mapped_source_fd(S);
  source.map = S.map;
  source.map_len = S.map_len;
  source.holes = Holes::kSkip;
  int err = tq_write_logical(S, job.out.get(), {{0, S.logical_len}}, source, nullptr);
  // The holes at the end, and the size, which the writes set only up to the last data.
  if (err == 0 && tq_retry_eintr([&] { return tq_save_calls.ftruncate(job.out.get(), S.logical_len); }) != 0) err = errno;
  if (err == kSourceCutShort) {
    tq_err("file changed on disk: %s", S.path);
    return StepOutcome::kFailed;
  }
  if (err != 0) return tq_write_failed(job.plan.shown, err);
  // A hole read where the file had been cut meanwhile would have been zeros.
  if (tq_check_mapped(S, tq_logical_mapped_end(S)) != 0) return StepOutcome::kFailed;
  return StepOutcome::kNext;
}

// Owner and group, extended attributes (ACL, capability, labels) and mode of
// the target, set on the new file after its last write, which would strip the
// capability and the set-ID bits again; the owner first, as a change of owner
// strips them too. In place instead where they cannot be kept.
StepOutcome keep_attributes(RenameJob &job) {
  const int fd = job.out.get();
  if (tq_save_calls.fstat(fd, &job.mine) != 0) return tq_write_failed(job.plan.shown, errno);
  if (!job.plan.target.exists) return StepOutcome::kNext;
  const struct stat &st = job.plan.target.st;
  if ((job.mine.st_uid != st.st_uid || job.mine.st_gid != st.st_gid) && tq_save_calls.fchown(fd, st.st_uid, st.st_gid) != 0)
    return errno == EPERM ? StepOutcome::kInPlaceInstead : tq_write_failed(job.plan.shown, errno);
  const int err = tq_apply_attributes(fd, job.attributes);
  if (err == kAclNotKept) return StepOutcome::kInPlaceInstead;
  if (err != 0) return tq_write_failed(job.plan.shown, err);
  if (tq_save_calls.fchmod(fd, st.st_mode & 07777) != 0)
    return errno == EPERM ? StepOutcome::kInPlaceInstead : tq_write_failed(job.plan.shown, errno);
  return StepOutcome::kNext;
}

// The rename makes the new file the only copy, so it must be on disk first.
StepOutcome sync_new_file(RenameJob &job) {
  if (int err = tq_sync(job.out.get())) return tq_write_failed(job.plan.shown, err);
  return StepOutcome::kNext;
}

StepOutcome check_size(RenameJob &job) {
  const FileState &S = job.plan.S;
  const long long got = tq_save_calls.lseek(job.out.get(), 0, SEEK_END);
  if (got == S.logical_len) return StepOutcome::kNext;
  tq_err("save size mismatch: expected %lld got %lld", static_cast<long long>(S.logical_len), got);
  return StepOutcome::kFailed;
}

// linkat cannot replace a name: the new file takes a fresh one, then the rename
// puts it over the target. AT_EMPTY_PATH would need a capability; the
// descriptor's link in /proc does not.
StepOutcome name_new_file(RenameJob &job) {
  if (!job.name.empty()) return StepOutcome::kNext;
  const std::string proc = "/proc/self/fd/" + std::to_string(job.out.get());
  for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
    std::string name = random_name();
    if (tq_save_calls.linkat(AT_FDCWD, proc.c_str(), job.dir(), name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      job.name = std::move(name);
      return StepOutcome::kNext;
    }
    if (errno != EEXIST) break;
  }
  return tq_write_failed(job.plan.shown, errno);
}

StepOutcome rename_over_target(RenameJob &job) {
  if (tq_save_calls.renameat(job.dir(), job.name.c_str(), job.dir(), job.plan.target.name.c_str()) != 0) {
    // A target that is a mount point of its own (a bind-mounted file) cannot
    // be renamed over: it is written where it is.
    if ((errno == EBUSY || errno == EXDEV) && job.plan.target.exists) return StepOutcome::kInPlaceInstead;
    return tq_write_failed(job.plan.shown, errno);
  }
  job.renamed = true;
  job.saved = SavedFile{job.mine.st_dev, job.mine.st_ino};
  return StepOutcome::kNext;
}

StepOutcome sync_directory(RenameJob &job) {
  if (int err = tq_sync_dir(job.dir())) return tq_write_failed(job.plan.shown, err);
  return StepOutcome::kNext;
}

const SaveStep<RenameJob> kRenameRoute[] = {
    {"create the new file", create_new_file, true},
    {"read the target's attributes", read_attributes, true},
    {"write the logical file", write_logical_file, true},
    {"keep the target's attributes", keep_attributes, true},
    {"sync the new file", sync_new_file, true},
    {"check the size", check_size, true},
    {"name the new file", name_new_file, true},
    {"rename over the target", rename_over_target, true},  // the commit point
    {"sync the directory", sync_directory, false},
};

}  // namespace

StepOutcome tq_write_failed(const char *path, int err) {
  tq_err_sys(err, "write failed: %s (%s)", path, std::strerror(err));
  return StepOutcome::kFailed;
}

StepOutcome tq_save_by_rename(SavePlan &plan, SavedFile &saved) {
  RenameJob job(plan, saved);
  return tq_run_steps(job, kRenameRoute);
}
