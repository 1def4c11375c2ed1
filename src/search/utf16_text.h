// Text in its UTF-16LE form, as a search pattern.
#pragma once

#include <cstdint>

// Writes the UTF-16LE form of text[0..len) to out (room for 2 * len bytes) and
// returns the number of bytes written. Valid UTF-8 is converted code point by
// code point (surrogate pairs above U+FFFF); any other text becomes one unit
// per byte with a zero high byte.
std::int64_t tq_utf16le(const unsigned char *text, std::int64_t len, unsigned char *out);
