// The open file's identity and the safety of its mapping, kept by core, which
// opened the file and owns the mapping: the save route asks here whether a
// target is the open file, which descriptor to copy mapped ranges from, and
// to guard the mapping's tail after rewriting the file underneath it.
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

// The open file was rewritten in place and is now `file_size` bytes long:
// replaces the mapped pages wholly past its end with zero pages, so that a read
// of the mapping can never fault there, and lowers S.map_backed_len to match.
// When the pages cannot be replaced, the checks before every read refuse them.
void tq_guard_mapping_tail(FileState &S, std::int64_t file_size);
