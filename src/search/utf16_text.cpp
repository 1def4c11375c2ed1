#include "search/utf16_text.h"

namespace {

// Decodes the code point at text[i], strictly: no overlong forms, no
// surrogates, nothing above U+10FFFF. Returns its length in bytes, 0 if invalid.
int decode_utf8(const unsigned char *text, std::int64_t len, std::int64_t i, std::uint32_t *cp) {
  unsigned char b = text[i];
  int n;
  std::uint32_t min;
  if (b < 0x80) {
    *cp = b;
    return 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    n = 2, min = 0x80, *cp = b & 0x1F;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, min = 0x800, *cp = b & 0x0F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, min = 0x10000, *cp = b & 0x07;
  } else {
    return 0;
  }
  if (len - i < n) return 0;
  for (int k = 1; k < n; ++k) {
    unsigned char c = text[i + k];
    if ((c & 0xC0) != 0x80) return 0;
    *cp = (*cp << 6) | (c & 0x3F);
  }
  if (*cp < min || *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF)) return 0;
  return n;
}

unsigned char *put_unit(unsigned char *out, std::uint32_t unit) {
  out[0] = static_cast<unsigned char>(unit & 0xFF);
  out[1] = static_cast<unsigned char>(unit >> 8);
  return out + 2;
}

}  // namespace

std::int64_t tq_utf16le(const unsigned char *text, std::int64_t len, unsigned char *out) {
  unsigned char *o = out;
  for (std::int64_t i = 0; i < len;) {
    std::uint32_t cp;
    int n = decode_utf8(text, len, i, &cp);
    if (n == 0) {
      for (std::int64_t k = 0; k < len; ++k) out = put_unit(out, text[k]);
      return 2 * len;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      o = put_unit(o, 0xD800 | (cp >> 10));
      o = put_unit(o, 0xDC00 | (cp & 0x3FF));
    } else {
      o = put_unit(o, cp);
    }
    i += n;
  }
  return o - out;
}
