// The system calls of the save route, made through one table so that a test
// can make any of them fail, or stop the process at any of them
// (tests/editing/save_faults.h walks a failure over every call of a save).
// Only the save route calls through it, in editing and in the parts of core
// it asks (the look at the open file's descriptor, the recovery of an
// unfinished save at a writable opening): the views, the search and
// everything else reach the kernel directly and pay nothing. It lives in core
// so that core never includes an editing header. Internal, not exported.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>

struct SaveCalls {
  int (*open)(const char *path, int flags, mode_t mode);
  int (*openat)(int dir, const char *name, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat *st);
  int (*fstatat)(int dir, const char *name, struct stat *st, int flags);
  off_t (*lseek)(int fd, off_t offset, int whence);
  ssize_t (*readlinkat)(int dir, const char *name, char *buf, size_t size);
  int (*fcntl)(int fd, int cmd, int arg);
  int (*lock)(int fd, int cmd, struct flock *lock);  // fcntl with a lock record
  int (*fchown)(int fd, uid_t uid, gid_t gid);
  int (*fchmod)(int fd, mode_t mode);
  int (*fsetxattr)(int fd, const char *name, const void *value, size_t size, int flags);
  ssize_t (*write)(int fd, const void *buf, size_t n);
  ssize_t (*pwrite)(int fd, const void *buf, size_t n, off_t offset);
  ssize_t (*pread)(int fd, void *buf, size_t n, off_t offset);
  int (*ftruncate)(int fd, off_t length);
  int (*fallocate)(int fd, int mode, off_t offset, off_t length);
  int (*sync_file_range)(int fd, off64_t offset, off64_t n, unsigned flags);
  int (*fsync)(int fd);
  int (*linkat)(int from_dir, const char *from, int to_dir, const char *to, int flags);
  int (*renameat)(int from_dir, const char *from, int to_dir, const char *to);
  int (*unlinkat)(int dir, const char *name, int flags);
  int (*mkdirat)(int dir, const char *name, mode_t mode);
  ssize_t (*getxattr)(const char *path, const char *name, void *value, size_t size);
  ssize_t (*listxattr)(const char *path, char *list, size_t size);
  // Called with the name of each step of a save before the step runs, up to
  // the commit point: 0 lets it run, an errno fails the save there as a
  // failed call of that step would. Makes no system call of its own.
  int (*step)(const char *name);
};

// The table in use; the real calls unless a test has put others in.
extern SaveCalls tq_save_calls;
// The real calls, for a test to put back.
extern const SaveCalls tq_real_save_calls;

// Repeats a call that a signal interrupted. Not for close: Linux releases the
// descriptor whatever close returns, so a second close could close another's.
template <class Call>
auto tq_retry_eintr(Call call) {
  auto r = call();
  while (r == -1 && errno == EINTR) r = call();
  return r;
}
