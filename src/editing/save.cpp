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
#include "core/state.h"
#include "editing/open_file_identity.h"
#include "editing/piece_writer.h"
#include "editing/save_plan.h"
#include "editing/temp_file.h"
#include "tbhex.h"

namespace {

constexpr std::size_t kReopenPathSize = 4096;

// The size of the file at `path` as a stream sees it: -1 when it cannot be
// opened. The descriptor is opened without blocking so that a FIFO cannot
// hang the caller; it then measures -1, as any stream that cannot seek.
long long measured_size(const char *path) {
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return -1;
  std::FILE *f = fdopen(fd, "rb");
  if (f == nullptr) {
    close(fd);
    return -1;
  }
  std::fseek(f, 0, SEEK_END);
  long long size = std::ftell(f);
  std::fclose(f);
  return size;
}

bool size_verified(const char *path) {
  long long expected = S.logical_len;
  long long got = measured_size(path);
  if (got == expected) return true;
  tq_err("save size mismatch: expected %lld got %lld", expected, got);
  return false;
}

void sync_dir(const std::string &dir) {
  UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd) fsync(fd.get());
}

enum class Outcome { kSaved, kFailed, kRewriteInstead };

// Writes the logical file to a new file beside the target and renames it over
// the target once it is durable and verified. The new file takes the existing
// target's owner, group and permission bits; where the owner or group cannot
// be kept, the target is rewritten instead.
Outcome save_by_rename(const char *target, const SavePlan &plan) {
  TempFile tmp;
  if (!tmp.create(plan.dir, plan.exists ? 0600 : 0644)) return Outcome::kRewriteInstead;
  if (plan.exists) {
    struct stat mine {};
    if (fstat(tmp.fd(), &mine) != 0) return Outcome::kRewriteInstead;
    if ((mine.st_uid != plan.st.st_uid || mine.st_gid != plan.st.st_gid) &&
        fchown(tmp.fd(), plan.st.st_uid, plan.st.st_gid) != 0)
      return Outcome::kRewriteInstead;
    // After the change of owner, which clears set-user-ID and set-group-ID bits.
    if (fchmod(tmp.fd(), plan.st.st_mode & 07777) != 0) return Outcome::kRewriteInstead;
  }
  int err = tq_write_pieces(tmp.fd(), tq_logical_pieces(), MappedSource{tq_mapped_source_fd(), S.map, S.map_len});
  // The rename makes the new file the only copy, so it must be on disk first.
  if (err == 0 && fsync(tmp.fd()) != 0) err = errno;
  if (err == 0 && !tmp.close()) err = errno;
  if (err != 0) {
    tq_err("write failed: %s (%s)", target, std::strerror(err));
    return Outcome::kFailed;
  }
  if (!size_verified(tmp.path().c_str())) return Outcome::kFailed;
  if (rename(tmp.path().c_str(), plan.file.c_str()) != 0) {
    tq_err("write failed: %s (%s)", target, std::strerror(errno));
    return Outcome::kFailed;
  }
  tmp.keep();
  sync_dir(plan.dir);
  return Outcome::kSaved;
}

// Truncates the target and writes it again. The logical file is first copied
// whole into memory, because the target may be the very file under the
// mapping: once truncated, its mapped pages past the new end would fault.
// Returns 1 when the open file itself was rewritten, 0 for another target,
// -1 on failure.
int save_by_rewrite(const char *target) {
  const std::int64_t len = S.logical_len;
  std::unique_ptr<unsigned char, decltype(&std::free)> copy(
      static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(len > 0 ? len : 1))), &std::free);
  if (copy == nullptr) {
    tq_err("out of memory materializing logical file");
    return -1;
  }
  if (len > 0 && tq_logical_read(0, copy.get(), len) != len) {
    tq_err("out of memory materializing logical file");
    return -1;
  }
  // Without O_NONBLOCK a FIFO that nobody reads would block the caller forever.
  UniqueFd fd(open(target, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644));
  if (!fd) {
    tq_err("cannot open for write: %s (%s)", target, std::strerror(errno));
    return -1;
  }
  int flags = fcntl(fd.get(), F_GETFL);
  if (flags >= 0) fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  struct stat st {};
  const bool open_file = fstat(fd.get(), &st) == 0 && tq_is_open_file(st);

  // Once the open file is cut, the mapping shows what the failed write left
  // there, so the complete copy becomes the logical file that a retry saves.
  auto keep_logical_file = [&](off_t size_now) {
    tq_guard_mapping_tail(size_now);
    tq_logical_adopt(copy.release(), len);
  };
  int err = tq_write_all(fd.get(), copy.get(), len);
  if (err != 0) {
    if (open_file) keep_logical_file(fstat(fd.get(), &st) == 0 ? st.st_size : 0);
    fd.reset();
    tq_err("write failed: %s (%s)", target, std::strerror(err));
    return -1;
  }
  fsync(fd.get());
  fd.reset();
  if (!size_verified(target)) {
    if (open_file) keep_logical_file(stat(target, &st) == 0 ? st.st_size : 0);
    return -1;
  }
  return open_file ? 1 : 0;
}

int save(const char *path) {
  const bool in_place = path == nullptr || path[0] == '\0';
  if (in_place && S.n_edits == 0) {
    tq_forget_undone();  // like any save, even one with nothing to write
    return 0;
  }
  const std::string target = in_place ? S.path : path;
  if (tq_materialize() != 0) return -1;
  // Every mapped byte that the pieces need must still be in the file.
  if (tq_check_mapped(tq_logical_mapped_end()) != 0) return -1;

  const SavePlan plan = tq_plan_save(target.c_str());
  if (plan.kind == SavePlan::kRefused) {
    tq_err("cannot open for write: %s (%s)", target.c_str(), std::strerror(plan.refusal));
    return -1;
  }
  Outcome outcome = Outcome::kRewriteInstead;
  if (plan.kind == SavePlan::kReplace) outcome = save_by_rename(target.c_str(), plan);
  if (outcome == Outcome::kFailed) return -1;
  bool reopen = in_place;
  if (outcome == Outcome::kRewriteInstead) {
    int rewrote = save_by_rewrite(target.c_str());
    if (rewrote < 0) return -1;
    reopen = reopen || rewrote == 1;
  }
  if (reopen) {
    // Opening releases S.path first, so it is handed a copy.
    char again[kReopenPathSize];
    std::snprintf(again, sizeof again, "%s", S.path);
    return tq_map(again, static_cast<int>(S.is_rw));
  }
  tq_clear_journal();
  return 0;
}

}  // namespace

extern "C" int tb_save(const char *path) noexcept {
  if (!S.is_open) {
    tq_err("no file open");
    return -1;
  }
  try {
    return save(path);
  } catch (const std::bad_alloc &) {
    tq_err("out of memory");
    return -1;
  }
}
