#include "core/utf8.h"

int tq_utf8_span(const unsigned char *p, std::int64_t avail, bool *valid) {
  const unsigned char b = p[0];
  *valid = false;
  if (b < 0x80) {
    *valid = true;
    return 1;
  }
  // The continuation bytes a lead byte takes, and the range its first one
  // must lie in: the narrower ranges after E0, ED, F0 and F4 shut out
  // overlong forms, surrogates and values above U+10FFFF.
  int need;
  unsigned char lower = 0x80, upper = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    need = 1;
  } else if (b >= 0xE0 && b <= 0xEF) {
    need = 2;
    if (b == 0xE0) lower = 0xA0;
    if (b == 0xED) upper = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    need = 3;
    if (b == 0xF0) lower = 0x90;
    if (b == 0xF4) upper = 0x8F;
  } else {
    return 1;
  }
  int n = 1;
  for (; n <= need; ++n) {
    if (n >= avail || p[n] < lower || p[n] > upper) return n;
    lower = 0x80, upper = 0xBF;
  }
  *valid = true;
  return n;
}

int tq_utf8_decode(const unsigned char *p, std::int64_t avail, std::uint32_t *cp) {
  if (avail < 1) return 0;
  bool valid;
  const int n = tq_utf8_span(p, avail, &valid);
  if (!valid) return 0;
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  *cp = p[0] & kLeadBits[n];
  for (int k = 1; k < n; ++k) *cp = (*cp << 6) | (p[k] & 0x3F);
  return n;
}
