// Text forms of the data inspector: characters, UTC times and GUIDs decoded
// from raw bytes (UTF-8 itself is read by core/utf8.h).
#pragma once

#include <cstdint>

// The character that starts at p[0..avail) read as UTF-16LE (a surrogate pair
// decoded), or -1 when there is none: a lone surrogate or too few bytes.
std::int32_t tq_utf16le_char(const unsigned char *p, int avail);

// Writes `cp` as UTF-8 to dst (room for 4) and returns the byte count.
int tq_put_utf8(char *dst, std::uint32_t cp);

// "YYYY-MM-DDTHH:MM:SSZ" (20 characters and a NUL, dst has room for 21) for
// `seconds` since 1970-01-01 UTC; false, writing nothing, outside the years 1
// to 9999.
bool tq_utc_text(std::int64_t seconds, char *dst);

// The 16 bytes as lowercase 8-4-4-4-12 text with the first three fields read
// little-endian (36 characters and a NUL, dst has room for 37).
void tq_guid_text(const unsigned char *b, char *dst);
