// Parsing of hexadecimal byte text such as "DE AD ?? EF": the one grammar of
// hex text, for search patterns (with wildcards) and staged bytes (without).
#pragma once

#include <cstdint>

// Digit pairs with optional separators (tab, space, comma, colon) and "??"
// wildcards. On success returns 0 and hands over two malloc'ed buffers of
// *count bytes: the values (0 at a wildcard) and the mask (0xFF exact, 0x00
// wildcard). On failure returns -1 for a text that is not valid, or
// kHexOutOfMemory when the buffers cannot be allocated, writes no output and
// sets no error text.
inline constexpr int kHexOutOfMemory = -2;
int tq_parse_hex(const char *text, std::int64_t *count, unsigned char **bytes, unsigned char **mask);

// As tq_parse_hex without wildcards, its arguments in the same order; hands
// over the value buffer only. On failure returns -1 with "invalid hex bytes:
// TEXT", "out of memory" or "wildcards not allowed in patch bytes".
int tq_parse_hex_plain(const char *text, std::int64_t *count, unsigned char **bytes);
