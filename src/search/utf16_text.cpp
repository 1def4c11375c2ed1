/*
 * Turns text into UTF-16LE in a single pass, and starts over with one unit per byte as soon as a
 * decode fails.
 */
#include "search/utf16_text.h"

#include "core/utf8.h"

namespace {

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
    int n = tq_utf8_decode(text + i, len - i, &cp);
    if (n == 0) {
      // The conversion advanced only o, so out still marks the start and this loop overwrites any
      // units already written.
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
