// Appending entries to the journal of staged edits.
#pragma once

#include <cstdint>

#include "core/state.h"

// True when the journal may change: a file is open, and writable. Otherwise
// false with "no file open" or "file opened read-only - use tb_open_rw".
bool tq_journal_editable(const FileState &S);

// Appends one entry (a copy of `len` bytes of `bytes`, or none when `bytes` is
// null) after checking the file state, the offset and the handle's limit. 0 on
// success; -1 with "no file open", "file opened read-only - use tb_open_rw",
// "negative offset", "staged edits cap reached (1000)" or "out of memory",
// leaving the journal's entries as they were.
int tq_stage(FileState &S, EditKind kind, std::int64_t offset, const unsigned char *bytes, std::int64_t len);
