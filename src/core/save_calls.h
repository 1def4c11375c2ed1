// The system calls of the save route, made through one table so that a test
// can make any of them fail (tests/editing/save_faults.h walks a failure over
// every call of a save). Only the save route calls through it, in editing and
// in the parts of core it asks (the look at the open file's descriptor and the
// guard of the mapping's tail): the views, the search and everything else
// reach the kernel directly and pay nothing. It lives in core so that core
// never includes an editing header. Internal, not exported.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>

#include <cerrno>

struct SaveCalls {
  int (*open)(const char *path, int flags, mode_t mode);
  int (*close)(int fd);
  int (*fstat)(int fd, struct stat *st);
  off_t (*lseek)(int fd, off_t offset, int whence);
  int (*stat)(const char *path, struct stat *st);
  int (*lstat)(const char *path, struct stat *st);
  ssize_t (*readlink)(const char *path, char *buf, size_t size);
  int (*fcntl)(int fd, int cmd, int arg);
  int (*fchown)(int fd, uid_t uid, gid_t gid);
  int (*fchmod)(int fd, mode_t mode);
  int (*fsetxattr)(int fd, const char *name, const void *value, size_t size, int flags);
  ssize_t (*write)(int fd, const void *buf, size_t n);
  ssize_t (*writev)(int fd, const struct iovec *vec, int n);
  ssize_t (*pread)(int fd, void *buf, size_t n, off_t offset);
  int (*sync_file_range)(int fd, off64_t offset, off64_t n, unsigned flags);
  int (*fsync)(int fd);
  int (*rename)(const char *from, const char *to);
  int (*unlink)(const char *path);
  void *(*mmap)(void *addr, size_t len, int prot, int flags, int fd, off_t offset);
  ssize_t (*getxattr)(const char *path, const char *name, void *value, size_t size);
  ssize_t (*listxattr)(const char *path, char *list, size_t size);
};

// The table in use; the real calls unless a test has put others in.
extern SaveCalls s_save_calls;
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
