// Reading a stretch of a file whole with pread, for the passes, the small
// reads and the save that take file bytes through a descriptor instead of
// the mapping.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>

// What tq_read_exactly returns when the file ends before the stretch does:
// it was cut short underneath, and its mapped pages past the new end would
// raise SIGBUS.
inline constexpr int kReadCutShort = -1;

using PreadCall = ssize_t (*)(int fd, void *buf, size_t n, off_t offset);

// Reads exactly `n` bytes at `offset` into `dst`, repeating short reads and
// EINTR. Returns 0, kReadCutShort, or the errno of the read that failed (EIO
// when it left none). `read` is ::pread unless a caller routes it through a
// fault seam.
int tq_read_exactly(int fd, unsigned char *dst, std::int64_t n, std::int64_t offset, PreadCall read = ::pread);
