// The 64-bit checksum of a byte stream fed in pieces of any size, for the
// rollback file: it tells a rollback file that a crash or a disk left whole
// from one that it did not, and a target that holds the new content from one
// that does not. Not a defence against anyone who writes such a file on
// purpose (the rollback file's owner, link count and lock are checked for
// that). XXH3, inlined from its header: the library gains no dependency.
#pragma once

#include <cstdint>

#define XXH_INLINE_ALL
#include <xxhash.h>

class Checksum {
 public:
  Checksum() { XXH3_64bits_reset(&state_); }
  Checksum(const Checksum &) = delete;
  Checksum &operator=(const Checksum &) = delete;

  void add(const unsigned char *p, std::int64_t n) { XXH3_64bits_update(&state_, p, static_cast<std::size_t>(n)); }
  // `n` zero bytes, as a hole reads.
  void add_zeros(std::int64_t n) {
    static const unsigned char zeros[4096] = {};
    for (; n > 0; n -= static_cast<std::int64_t>(sizeof zeros))
      add(zeros, n < static_cast<std::int64_t>(sizeof zeros) ? n : static_cast<std::int64_t>(sizeof zeros));
  }
  std::uint64_t value() const { return XXH3_64bits_digest(&state_); }

 private:
  XXH3_state_t state_;
};
