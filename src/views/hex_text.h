// Table-driven hexadecimal text for the views.
#pragma once

#include <cstdint>

namespace hex_text {

// "000102...ff": the two lowercase digits of byte b are at 2 * b.
struct PairTable {
  char text[512];
  constexpr PairTable() : text{} {
    for (int b = 0; b < 256; ++b) {
      text[2 * b] = digit(b >> 4);
      text[2 * b + 1] = digit(b & 15);
    }
  }
  static constexpr char digit(int v) { return static_cast<char>(v < 10 ? '0' + v : 'a' + v - 10); }
};
inline constexpr PairTable kPairs{};

inline char *put_pair(char *p, unsigned char b) {
  p[0] = kPairs.text[2 * b];
  p[1] = kPairs.text[2 * b + 1];
  return p + 2;
}

// Writes 0x and 16 lowercase digits, as "0x%016llx" does.
inline char *put_offset(char *p, std::uint64_t v) {
  *p++ = '0';
  *p++ = 'x';
  for (int shift = 56; shift >= 0; shift -= 8) p = put_pair(p, static_cast<unsigned char>(v >> shift));
  return p;
}

inline char *put_text(char *p, const char *text) {
  while (*text) *p++ = *text++;
  return p;
}

inline bool printable(unsigned char b) { return b >= 0x20 && b <= 0x7e; }

}  // namespace hex_text
