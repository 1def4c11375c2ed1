// The bytes the view shows: the engine's logical file (staged edits applied).
// Everything the view reads goes through here.
#pragma once

#include <cstdint>

namespace tbview {

// Size of the logical file, -1 when no file is open.
int64_t source_size();

// Copies up to `len` bytes at `offset` into `dst`; returns the number copied
// (0 at or past the end), or -1 with the engine's error text pending.
int64_t source_read(int64_t offset, uint8_t *dst, int64_t len);

}  // namespace tbview
