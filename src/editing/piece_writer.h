// Writing the logical file to a descriptor straight from its pieces.
#pragma once

#include <cstdint>
#include <vector>

#include "core/logical.h"
#include "core/read_exactly.h"

// The file behind the mapping, open for reading: pieces that lie in the
// mapping are then read from the file rather than from the mapping.
struct MappedSource {
  int fd = -1;
  const unsigned char *base = nullptr;
  std::int64_t len = 0;
};

// Writes every piece in order through one reused buffer (pieces of the
// mapping read into it with pread where `source` has a descriptor), starting
// the disk's writeback every 32 MiB, and repeating calls cut short or
// interrupted. Returns 0, kSourceCutShort when the source file no longer holds
// bytes of the mapping (cut short underneath during the save), or the errno
// of the call that failed.
inline constexpr int kSourceCutShort = kReadCutShort;
int tq_write_pieces(int fd, const std::vector<Piece> &pieces, const MappedSource &source);

// Writes `len` bytes from `bytes`, each call given everything not yet written.
// Returns 0, or the errno of the write that failed.
int tq_write_all(int fd, const unsigned char *bytes, std::int64_t len);
