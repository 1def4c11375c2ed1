// Telling whether a pointer lies inside a block (the mapping, say) that it
// may not belong to. Pieces point either into the mapping or into journal
// entries, and ordering pointers into different objects with < is undefined:
// the addresses are compared as integers.
#pragma once

#include <cstdint>

// The offset of `p` in [base, base + len), or -1 when it lies elsewhere or
// base is null.
inline std::int64_t tq_offset_in(const unsigned char *p, const unsigned char *base, std::int64_t len) {
  if (base == nullptr) return -1;
  const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t start = reinterpret_cast<std::uintptr_t>(base);
  if (at < start || at - start >= static_cast<std::uint64_t>(len)) return -1;
  return static_cast<std::int64_t>(at - start);
}
