/* UTF-8 decoding (see utf8.h). */
#include "utf8.h"

/* Strict decoder: *cp is set only on success, so callers test the return value before using it. */
int utf8_decode(const unsigned char *s, size_t n, uint32_t *cp) {
  if (n == 0) return 0;
  unsigned c = s[0];
  int extra;
  uint32_t v;
  if (c < 0x80) {
    *cp = c;
    return 1;
  } else if (c >= 0xC2 && c <= 0xDF) {
    extra = 1, v = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    extra = 2, v = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    extra = 3, v = c & 0x07;
  } else {
    return 0;
  }
  if ((size_t)extra >= n) return 0;
  for (int i = 1; i <= extra; ++i) {
    if ((s[i] & 0xC0) != 0x80) return 0;
    v = (v << 6) | (s[i] & 0x3F);
  }
  /* These have valid bit patterns and show only in the value: E0 80 80 gives 0, below 0x800, and
     is refused. Two-byte forms need no check, as leads C0 and C1 are already out. */
  if ((extra == 2 && (v < 0x800 || (v >= 0xD800 && v <= 0xDFFF))) ||
      (extra == 3 && (v < 0x10000 || v > 0x10FFFF)))
    return 0;
  *cp = v;
  return extra + 1;
}

int64_t utf16_units(const char *text) {
  const unsigned char *s = (const unsigned char *)text;
  size_t n = 0;
  while (s[n] != '\0') ++n;
  int64_t units = 0;
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    int len = utf8_decode(s + i, n - i, &cp);
    if (len == 0) return -1;
    /* Code points from U+10000 up take a surrogate pair. */
    units += cp >= 0x10000 ? 2 : 1;
    i += (size_t)len;
  }
  return units;
}
