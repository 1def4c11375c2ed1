// Recognizing the open file among save targets, and keeping its mapping safe
// to read after the file was rewritten underneath it.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "core/fd.h"

// True when `st` describes the open file: the inode mapped at opening, or,
// where the mapping's inode cannot be compared, the file now found at the path
// it was opened with.
bool tq_is_open_file(const struct stat &st);

// A descriptor of the file behind the mapping, opened again by its path and
// checked to be the same inode, at least as long as the mapping; an empty
// descriptor when that cannot be established.
UniqueFd tq_reopen_mapped_file();

// The open file was rewritten in place and is now `file_size` bytes long:
// replaces the mapped pages wholly past its end with zero pages, so that a read
// of the mapping can never fault there.
void tq_guard_mapping_tail(std::int64_t file_size);
