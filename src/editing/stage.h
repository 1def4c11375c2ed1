// Appending entries to the journal of staged edits.
#pragma once

#include <cstdint>

#include "core/state.h"

// Appends one entry (a copy of `len` bytes of `bytes`, or none when `bytes` is
// null) after checking the file state, the offset and the cap. 0 on success;
// -1 with "no file open", "file opened read-only - use tb_open_rw",
// "negative offset", "staged edits cap reached (1000)" or "out of memory",
// leaving the journal's entries as they were.
int tq_stage(EditKind kind, std::int64_t offset, const unsigned char *bytes, std::int64_t len);
