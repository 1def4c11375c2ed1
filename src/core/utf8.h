// Strict UTF-8 decoding, the one reading of UTF-8 in the engine: the search
// turns text into UTF-16LE with it, the inspector shows a character with it,
// the summary writes a path's name as JSON text with it.
#pragma once

#include <cstdint>

// The length of what starts p[0..avail) (avail at least 1): of a whole
// character when *valid is set, else of the maximal invalid subsequence that
// one U+FFFD replaces (a lead byte with the continuation bytes that fit it, or
// one stray byte), cut as the WHATWG decoder and Python's errors="replace" cut.
int tq_utf8_span(const unsigned char *p, std::int64_t avail, bool *valid);

// Decodes the character that starts p[0..avail): returns its length (1 to 4)
// and sets *cp, or returns 0 when there is none there (a stray continuation
// byte, an overlong form, a surrogate, a value above U+10FFFF or a sequence
// cut by the end).
int tq_utf8_decode(const unsigned char *p, std::int64_t avail, std::uint32_t *cp);
