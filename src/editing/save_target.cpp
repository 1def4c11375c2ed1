#include "editing/save_target.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/error.h"
#include "core/open_file_identity.h"
#include "core/save_calls.h"

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on symbolic links

std::string dir_of(const std::string &path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Opens the directory of `path`, relative to `base` when it is relative, as a
// path: searching it is all that finding the entry needs.
bool open_dir(int base, const std::string &path, SaveTarget &t) {
  const std::string dir = dir_of(path);
  const int fd = tq_retry_eintr([&] { return tq_save_calls.openat(base, dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC, 0); });
  if (fd < 0) return false;
  t.dir.reset(fd);
  if (tq_save_calls.fstat(fd, &t.dir_st) != 0) return false;
  t.name = base_of(path);
  return true;
}

bool same_inode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

}  // namespace

bool tq_shared_directory(const struct stat &dir) { return (dir.st_mode & S_ISVTX) != 0 && (dir.st_mode & S_IWOTH) != 0; }

FindError tq_find_target(const char *path, const FileState *open, bool refuse_foreign_files, SaveTarget &t) {
  std::string text = path;
  t.shown = text;
  // A name ending in a slash can only be a directory.
  if (text.empty() || text.back() == '/') {
    errno = text.empty() ? ENOENT : EISDIR;
    return FindError::kCannotOpen;
  }
  if (!open_dir(AT_FDCWD, text, t)) return FindError::kCannotOpen;
  struct stat entry {};
  for (int hop = 0;; ++hop) {
    if (hop == kMaxLinkHops) {
      errno = ELOOP;
      return FindError::kCannotOpen;
    }
    if (tq_save_calls.fstatat(t.dir.get(), t.name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) return FindError::kCannotOpen;
      break;
    }
    if (!S_ISLNK(entry.st_mode)) {
      t.exists = true;
      t.st = entry;
      break;
    }
    // The rule of fs.protected_symlinks, checked before the link is read.
    if (tq_shared_directory(t.dir_st) && entry.st_uid != geteuid() && entry.st_uid != t.dir_st.st_uid)
      return FindError::kForeignLink;
    char link[4096];
    const ssize_t n = tq_save_calls.readlinkat(t.dir.get(), t.name.c_str(), link, sizeof link);
    if (n < 0) return FindError::kCannotOpen;
    if (n == 0 || static_cast<std::size_t>(n) >= sizeof link) {
      errno = n == 0 ? ENOENT : ENAMETOOLONG;
      return FindError::kCannotOpen;
    }
    text.assign(link, static_cast<std::size_t>(n));
    if (text.back() == '/') {
      errno = EISDIR;
      return FindError::kCannotOpen;
    }
    t.shown = text[0] == '/' ? text : t.shown_dir() + text;
    UniqueFd from = std::move(t.dir);
    if (!open_dir(from.get(), text, t)) return FindError::kCannotOpen;
  }
  // What the path really opens: where the links followed by their texts lead
  // elsewhere (a descriptor's link in /proc), the target is that descriptor.
  UniqueFd where(tq_retry_eintr([&] { return tq_save_calls.open(path, O_PATH | O_CLOEXEC, 0); }));
  struct stat real {};
  if (where && tq_save_calls.fstat(where.get(), &real) == 0 && !(t.exists && same_inode(t.st, real))) {
    t.exists = true;
    t.st = real;
    t.handle = std::move(where);
    return FindError::kNone;
  }
  if (t.exists) {
    t.entry.reset(tq_retry_eintr(
        [&] { return tq_save_calls.openat(t.dir.get(), t.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC, 0); }));
    struct stat held {};
    if (!t.entry || tq_save_calls.fstat(t.entry.get(), &held) != 0) return FindError::kCannotOpen;
    if (!same_inode(held, t.st)) {  // replaced meanwhile: look again rather than trust either
      errno = EAGAIN;
      return FindError::kCannotOpen;
    }
    t.st = held;
  }
  // The rule of fs.protected_regular, before anything of the file is read.
  if (refuse_foreign_files && t.exists && S_ISREG(t.st.st_mode) && !(open != nullptr && tq_is_open_file(*open, t.st)) &&
      tq_shared_directory(t.dir_st) && t.st.st_uid != geteuid() && t.st.st_uid != t.dir_st.st_uid)
    return FindError::kForeignFile;
  return FindError::kNone;
}

int tq_target_refused(FindError error, const char *path, int err) {
  if (error == FindError::kForeignLink)
    tq_err("refusing to follow a link owned by another user in a shared directory: %s", path);
  else if (error == FindError::kForeignFile)
    tq_err("refusing to write a file owned by another user in a shared directory: %s", path);
  else if (err == EMFILE || err == ENFILE || err == ENOMEM || err == EIO)
    tq_err_sys(err, "write failed: %s (%s)", path, std::strerror(err));  // the system's state, not the path's
  else
    tq_err_sys(err, "cannot open for write: %s (%s)", path, std::strerror(err));
  return -1;
}

int tq_open_target(const SaveTarget &t, int flags) {
  if (t.through_descriptor()) {
    const std::string proc = "/proc/self/fd/" + std::to_string(t.handle.get());
    return tq_retry_eintr([&] { return tq_save_calls.open(proc.c_str(), flags | O_CLOEXEC, 0); });
  }
  return tq_retry_eintr(
      [&] { return tq_save_calls.openat(t.dir.get(), t.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, 0644); });
}

std::string tq_target_proc_path(const SaveTarget &t) {
  return "/proc/self/fd/" + std::to_string(t.through_descriptor() ? t.handle.get() : t.entry.get());
}
