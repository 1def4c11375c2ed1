/* UTF-8, decoded in one place for the tool and the view. */
#ifndef TBHEX_UTF8_H
#define TBHEX_UTF8_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Decodes the well-formed UTF-8 sequence at `s` (at most `n` bytes): returns
 * its length and sets *cp, or returns 0 when the bytes are not one. */
int utf8_decode(const unsigned char *s, size_t n, uint32_t *cp);
/* Number of UTF-16 units of NUL-terminated `s` when it is well-formed UTF-8, else -1. */
int64_t utf16_units(const char *s);

#ifdef __cplusplus
}
#endif

#endif
