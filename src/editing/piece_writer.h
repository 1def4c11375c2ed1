// Writing the logical file to a descriptor straight from its pieces.
#pragma once

#include <cstdint>
#include <vector>

#include "core/logical.h"

// The file behind the mapping, open for reading: pieces that lie in the
// mapping are then copied file to file inside the kernel.
struct MappedSource {
  int fd = -1;
  const unsigned char *base = nullptr;
  std::int64_t len = 0;
};

// Writes every piece in order with as few system calls as the kernel allows
// (gathered writes, or in-kernel copies from `source` where it has a
// descriptor), repeating calls cut short or interrupted. Returns 0, or the
// errno of the call that failed.
int tq_write_pieces(int fd, const std::vector<Piece> &pieces, const MappedSource &source);

// Writes `len` bytes from `bytes`, each call given everything not yet written.
// Returns 0, or the errno of the write that failed.
int tq_write_all(int fd, const unsigned char *bytes, std::int64_t len);
