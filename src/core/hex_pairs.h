// Bytes as lowercase hexadecimal pairs, from one table shared by every result
// that shows bytes as hex (pages, the journal listing, match context, the
// comparison's runs), so that they cannot come to disagree.
#pragma once

#include <cstdint>

namespace hex_pairs {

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

// Writes the two digits of b at p; returns the position after them.
inline char *put_pair(char *p, unsigned char b) {
  p[0] = kPairs.text[2 * b];
  p[1] = kPairs.text[2 * b + 1];
  return p + 2;
}

// Writes 2 * n digits for bytes[0..n) at p, without a terminator; returns the
// position after them.
inline char *put_pairs(char *p, const unsigned char *bytes, std::int64_t n) {
  for (std::int64_t i = 0; i < n; ++i) p = put_pair(p, bytes[i]);
  return p;
}

}  // namespace hex_pairs
