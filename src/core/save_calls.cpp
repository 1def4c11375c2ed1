/*
 * Fills the table of real system calls and starts the replaceable table as a copy of it. The small
 * wrappers give variadic calls such as open and fcntl the fixed signatures that the table's
 * pointers need.
 */
#include "core/save_calls.h"

#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace {

int real_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int real_openat(int dir, const char *name, int flags, mode_t mode) { return ::openat(dir, name, flags, mode); }
int real_fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }
int real_lock(int fd, int cmd, struct flock *lock) { return ::fcntl(fd, cmd, lock); }
int no_step(const char *) { return 0; }

}  // namespace

// Filled by position, so the order must follow SaveCalls: close and fsync share a type, and
// swapping them would still compile.
const SaveCalls tq_real_save_calls = {
    real_open,   real_openat, ::close,     ::fstat,     ::fstatat,  ::lseek,    ::readlinkat,
    real_fcntl,  real_lock,   ::fchown,    ::fchmod,    ::fsetxattr, ::write, ::pwrite,  ::pread,
    ::ftruncate, ::fallocate, ::sync_file_range,        ::fsync,    ::linkat,   ::renameat,
    ::unlinkat,  ::mkdirat,   ::getxattr,  ::listxattr, no_step,
};

SaveCalls tq_save_calls = tq_real_save_calls;
