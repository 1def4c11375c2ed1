// Writing the logical file to a descriptor straight from its pieces.
#pragma once

#include <cstdint>
#include <vector>

#include "core/logical.h"

// Writes every piece in order with as few system calls as the kernel allows
// (gathered writes), repeating calls cut short or interrupted. Returns 0, or
// the errno of the write that failed.
int tq_write_pieces(int fd, const std::vector<Piece> &pieces);

// Writes `len` bytes from `bytes`, each call given everything not yet written.
// Returns 0, or the errno of the write that failed.
int tq_write_all(int fd, const unsigned char *bytes, std::int64_t len);
