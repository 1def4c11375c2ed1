// The open file's identity, kept by core, which opened the file and owns the
// mapping: the save route asks here whether a target is the open file and
// which descriptor to copy mapped ranges from.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "core/state.h"

// True when `st` describes the open file: the device and inode it had when it
// was opened, whatever now answers to the path it was opened with.
bool tq_is_open_file(const FileState &S, const struct stat &st);

// The kept descriptor of the open file when the kernel may copy mapped ranges
// from it: a regular file still at least as long as the mapping. -1 otherwise.
int tq_mapped_source_fd(const FileState &S);
