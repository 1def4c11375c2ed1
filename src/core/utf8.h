// Strict UTF-8 decoding, the one reading of UTF-8 in the engine: the search
// turns text into UTF-16LE with it, the inspector shows a character with it.
#pragma once

#include <cstdint>

// Decodes the character that starts p[0..avail): returns its length (1 to 4)
// and sets *cp, or returns 0 when there is none there (a stray continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF or a sequence
// cut by the end).
int tq_utf8_decode(const unsigned char *p, std::int64_t avail, std::uint32_t *cp);
