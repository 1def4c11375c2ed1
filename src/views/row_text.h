// Table-driven text of the views' rows: offsets, spaced hex pairs and the
// escaped printable column (the pairs themselves come from core/hex_pairs.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/hex_pairs.h"

namespace row_text {

using hex_pairs::put_pair;
using hex_pairs::put_pairs;

// Byte b as "xx " in the low three bytes of a little-endian word, for one
// four-byte store per byte.
struct SpacedPairTable {
  std::uint32_t word[256];
  constexpr SpacedPairTable() : word{} {
    for (int b = 0; b < 256; ++b)
      word[b] = static_cast<std::uint32_t>(hex_pairs::kPairs.text[2 * b]) |
                static_cast<std::uint32_t>(hex_pairs::kPairs.text[2 * b + 1]) << 8 | std::uint32_t{' '} << 16 |
                std::uint32_t{' '} << 24;
  }
};
inline constexpr SpacedPairTable kSpacedPairs{};

// Writes 0x and 16 lowercase digits, as "0x%016llx" does.
inline char *put_offset(char *p, std::uint64_t v) {
  *p++ = '0';
  *p++ = 'x';
  for (int shift = 56; shift >= 0; shift -= 8) p = put_pair(p, static_cast<unsigned char>(v >> shift));
  return p;
}

// Copies a string literal without its terminator.
template <std::size_t N>
inline char *put_text(char *p, const char (&text)[N]) {
  std::memcpy(p, text, N - 1);
  return p + N - 1;
}

inline bool printable(unsigned char b) { return b >= 0x20 && b <= 0x7e; }

// How a byte shows in a printable column, JSON-escaped: two characters of
// which the first `len` count, so a row is rendered without branches.
struct ShownChar {
  char text[2];
  unsigned char len;
};

struct ShownTable {
  ShownChar full[256];     // non-printable bytes show as "."
  ShownChar printed[256];  // non-printable bytes are left out
  constexpr ShownTable() : full{}, printed{} {
    for (int b = 0; b < 256; ++b) {
      bool shown = b >= 0x20 && b <= 0x7e;
      char c = shown ? static_cast<char>(b) : '.';
      bool esc = c == '"' || c == '\\';
      full[b] = esc ? ShownChar{{'\\', c}, 2} : ShownChar{{c, 0}, 1};
      printed[b] = shown ? full[b] : ShownChar{{0, 0}, 0};
    }
  }
};
inline constexpr ShownTable kShown{};

inline char *put_shown(char *p, const ShownChar &s) {
  p[0] = s.text[0];
  p[1] = s.text[1];
  return p + s.len;
}

}  // namespace row_text
