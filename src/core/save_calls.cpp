#include "core/save_calls.h"

#include <sys/mman.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>

namespace {

int real_open(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
int real_fcntl(int fd, int cmd, int arg) { return ::fcntl(fd, cmd, arg); }

}  // namespace

const SaveCalls tq_real_save_calls = {
    real_open, ::close,     ::fstat,  ::lseek,  ::stat,           ::lstat,           ::readlink,
    real_fcntl, ::fchown,   ::fchmod, ::fsetxattr, ::write,       ::writev,          ::pread,
    ::sync_file_range,      ::fsync,  ::rename, ::unlink,         ::mmap,            ::getxattr,
    ::listxattr,
};

SaveCalls s_save_calls = tq_real_save_calls;
