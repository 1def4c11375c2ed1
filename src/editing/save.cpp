#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "core/error.h"
#include "core/fd.h"
#include "core/logical.h"
#include "core/open_file_identity.h"
#include "core/save_calls.h"
#include "core/state.h"
#include "editing/file_attributes.h"
#include "editing/piece_writer.h"
#include "editing/save_plan.h"
#include "editing/temp_file.h"
#include "tbhex.h"

namespace {

constexpr std::size_t kReopenPathSize = 4096;

// The size of the file at `path` as a stream that seeks to its end sees it:
// -1 when it cannot be opened or cannot seek (a FIFO, which is opened without
// blocking so that it cannot hang the caller). The descriptor seeks itself:
// a stream would allocate, and a failed allocation would read as a mismatch.
long long measured_size(const char *path) {
  int fd = tq_retry_eintr([&] { return s_save_calls.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0); });
  if (fd < 0) return -1;
  const long long size = s_save_calls.lseek(fd, 0, SEEK_END);
  s_save_calls.close(fd);
  return size;
}

bool size_verified(const FileState &S, const char *path) {
  long long expected = S.logical_len;
  long long got = measured_size(path);
  if (got == expected) return true;
  tq_err("save size mismatch: expected %lld got %lld", expected, got);
  return false;
}

bool write_failed(const char *target, int err) {
  tq_err_sys(err, "write failed: %s (%s)", target, std::strerror(err));
  return false;
}

// fsync, where the file supports it: EINVAL means it cannot be synced (a pipe,
// a character device, a directory on some file systems), which is no failure.
int sync_file(int fd) { return tq_retry_eintr([&] { return s_save_calls.fsync(fd); }) == 0 || errno == EINVAL ? 0 : errno; }

// Makes the rename durable. A directory that the caller cannot open for
// reading cannot be synced at all, which is left as it is.
int sync_dir(const std::string &dir) {
  int fd = tq_retry_eintr([&] { return s_save_calls.open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return 0;
  const int err = sync_file(fd);
  s_save_calls.close(fd);
  return err;
}

// The inode that holds the saved content.
struct Saved {
  dev_t dev = 0;
  ino_t ino = 0;
};

enum class Outcome { kSaved, kFailed, kRewriteInstead };

// Owner and group, extended attributes (ACL, capability, labels) and mode of
// the target, set on the new file after its last write, which would strip the
// capability and the set-ID bits again; the owner first, as a change of owner
// strips them too. kRewriteInstead where they cannot be kept.
Outcome keep_attributes(const char *target, int fd, const SavePlan &plan, const FileAttributes &attributes,
                        const struct stat &mine) {
  if ((mine.st_uid != plan.st.st_uid || mine.st_gid != plan.st.st_gid) &&
      s_save_calls.fchown(fd, plan.st.st_uid, plan.st.st_gid) != 0)
    return errno == EPERM ? Outcome::kRewriteInstead : (write_failed(target, errno), Outcome::kFailed);
  int err = tq_apply_attributes(fd, attributes);
  if (err == kAclNotKept) return Outcome::kRewriteInstead;
  if (err != 0) return write_failed(target, err), Outcome::kFailed;
  if (s_save_calls.fchmod(fd, plan.st.st_mode & 07777) != 0)
    return errno == EPERM ? Outcome::kRewriteInstead : (write_failed(target, errno), Outcome::kFailed);
  return Outcome::kSaved;
}

// Writes the logical file to a new file beside the target and renames it over
// the target once it is durable and verified. The new file takes the existing
// target's owner, group, attributes and permission bits; where the owner,
// group or ACL cannot be kept, the target is rewritten instead.
Outcome save_by_rename(const FileState &S, const char *target, const SavePlan &plan, Saved &saved) {
  TempFile tmp;
  if (!tmp.create(plan.dir, plan.exists ? 0600 : 0644)) {
    // Only a directory that refuses new files for lack of rights leaves the
    // rewrite: on a full disk or quota the rewrite would fail half-way
    // through the original.
    if (errno == EACCES || errno == EPERM) return Outcome::kRewriteInstead;
    // A path that leads nowhere is the target's own fault, as for a rewrite.
    if (errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EISDIR) {
      tq_err_sys(errno, "cannot open for write: %s (%s)", target, std::strerror(errno));
      return Outcome::kFailed;
    }
    write_failed(target, errno);
    return Outcome::kFailed;
  }
  FileAttributes attributes;
  if (plan.exists) {
    if (int err = tq_read_attributes(plan.file.c_str(), attributes)) return write_failed(target, err), Outcome::kFailed;
  }
  int err =
      tq_write_pieces(tmp.fd(), tq_logical_pieces(S), MappedSource{tq_mapped_source_fd(S), S.map, S.map_len});
  struct stat mine {};
  if (err == 0 && s_save_calls.fstat(tmp.fd(), &mine) != 0) err = errno;
  if (err == kSourceCutShort) {
    tq_err("file changed on disk: %s", S.path);
    return Outcome::kFailed;
  }
  if (err != 0) return write_failed(target, err), Outcome::kFailed;
  if (plan.exists) {
    Outcome kept = keep_attributes(target, tmp.fd(), plan, attributes, mine);
    if (kept != Outcome::kSaved) return kept;
  }
  // The rename makes the new file the only copy, so it must be on disk first.
  if (int sync_err = sync_file(tmp.fd())) return write_failed(target, sync_err), Outcome::kFailed;
  if (!tmp.close()) return write_failed(target, errno), Outcome::kFailed;
  if (!size_verified(S, tmp.path().c_str())) return Outcome::kFailed;
  if (s_save_calls.rename(tmp.path().c_str(), plan.file.c_str()) != 0) {
    // A target that is a mount point of its own (a bind-mounted file) cannot
    // be renamed over: it is rewritten where it is.
    if (errno == EBUSY || errno == EXDEV) return Outcome::kRewriteInstead;
    return write_failed(target, errno), Outcome::kFailed;
  }
  tmp.keep();
  saved = Saved{mine.st_dev, mine.st_ino};
  if (int dir_err = sync_dir(plan.dir)) return write_failed(target, dir_err), Outcome::kFailed;
  return Outcome::kSaved;
}

// The mode and the capability of a target about to be rewritten: the write
// strips the capability, and the set-ID bits for a caller without CAP_FSETID.
struct StrippedByWrite {
  bool regular = false;
  mode_t mode = 0;
  bool has_capability = false;
  std::string capability;
};

StrippedByWrite before_rewrite(const char *path) {
  StrippedByWrite was;
  struct stat st {};
  if (s_save_calls.stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return was;
  was.regular = true;
  was.mode = st.st_mode & 07777;
  was.has_capability = tq_read_attribute(path, kCapability, was.capability) == 0;
  return was;
}

// Sets them again on the rewritten file. What the caller may not set
// (EPERM) stays as the write left it.
int after_rewrite(int fd, const StrippedByWrite &was) {
  struct stat st {};
  if (!was.regular || s_save_calls.fstat(fd, &st) != 0) return 0;
  if ((st.st_mode & 07777) != was.mode && s_save_calls.fchmod(fd, was.mode) != 0 && errno != EPERM) return errno;
  if (was.has_capability) {
    FileAttributes capability{{kCapability, was.capability}};
    int err = tq_apply_attributes(fd, capability);
    if (err != 0 && err != kAclNotKept) return err;
  }
  return 0;
}

// Truncates the target and writes it again. The logical file is first copied
// whole into memory, because the target may be the very file under the
// mapping: once truncated, its mapped pages past the new end would fault.
int save_by_rewrite(FileState &S, const char *target, const SavePlan &plan, Saved &saved) {
  const std::int64_t len = S.logical_len;
  std::unique_ptr<unsigned char, decltype(&std::free)> copy(
      static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(len > 0 ? len : 1))), &std::free);
  if (copy == nullptr) {
    tq_err("out of memory materializing logical file");
    return -1;
  }
  if (len > 0 && tq_logical_read(S, 0, copy.get(), len) != len) return -1;
  const char *path = plan.rewrite_path.c_str();
  const StrippedByWrite was = before_rewrite(path);
  // Without O_NONBLOCK a FIFO that nobody reads would block the caller
  // forever. A descriptor target exists already: nothing is created there.
  const int create = plan.handle ? 0 : O_CREAT;
  int fd = tq_retry_eintr([&] {
    return s_save_calls.open(path, O_WRONLY | create | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  });
  if (fd < 0) {
    tq_err_sys(errno, "cannot open for write: %s (%s)", target, std::strerror(errno));
    return -1;
  }
  int flags = s_save_calls.fcntl(fd, F_GETFL, 0);
  if (flags >= 0) s_save_calls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  struct stat st {};
  const bool open_file = s_save_calls.fstat(fd, &st) == 0 && tq_is_open_file(S, st);
  saved = Saved{st.st_dev, st.st_ino};

  int err = tq_write_all(fd, copy.get(), len);
  if (err == 0) err = after_rewrite(fd, was);
  if (err == 0) err = sync_file(fd);
  if (err == 0) {
    const int closing = fd;
    fd = -1;
    if (s_save_calls.close(closing) != 0) err = errno;
  }
  bool ok = err == 0 ? size_verified(S, target) : write_failed(target, err);
  if (!ok && open_file) {
    // Once the open file is cut, the mapping shows what the failed write left
    // there, so the complete copy becomes the logical file that a retry saves.
    const bool measured = fd >= 0 ? s_save_calls.fstat(fd, &st) == 0 : s_save_calls.stat(path, &st) == 0;
    tq_guard_mapping_tail(S, measured ? st.st_size : 0);
    tq_logical_keep(S, copy.release(), len);
  }
  if (fd >= 0) s_save_calls.close(fd);
  return ok ? 0 : -1;
}

// Whether the target is the open file under whatever spelling: the same
// inode, or a missing entry that is the one the open file was opened by.
bool names_open_file(const FileState &S, const SavePlan &plan) {
  if (plan.exists) return tq_is_open_file(S, plan.st);
  const SavePlan opened = tq_plan_save(S.path);
  return !opened.exists && tq_same_entry(plan.file, opened.file);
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

  const SavePlan plan = tq_plan_save(target.c_str());
  if (plan.kind == SavePlan::kRefused) {
    tq_err_sys(plan.refusal, "cannot open for write: %s (%s)", target.c_str(), std::strerror(plan.refusal));
    return -1;
  }
  // Saving to the open file under another spelling is saving it in place: it
  // is opened again, so that a later edit does not start from the old mapping.
  const bool reopen = in_place || names_open_file(S, plan);
  Saved saved;
  Outcome outcome = Outcome::kRewriteInstead;
  if (plan.kind == SavePlan::kReplace) outcome = save_by_rename(S, target.c_str(), plan, saved);
  if (outcome == Outcome::kFailed) return -1;
  if (outcome == Outcome::kRewriteInstead && save_by_rewrite(S, target.c_str(), plan, saved) != 0) return -1;
  if (reopen) {
    // The path it was opened by, while that names the saved file; else the
    // path saved to. Opening releases S.path first, so it is handed a copy.
    struct stat at {};
    const bool by_path = stat(S.path, &at) == 0 && at.st_dev == saved.dev && at.st_ino == saved.ino;
    char again[kReopenPathSize];
    std::snprintf(again, sizeof again, "%s", by_path ? S.path : target.c_str());
    return tq_map(S, again, static_cast<int>(S.is_rw));
  }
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
