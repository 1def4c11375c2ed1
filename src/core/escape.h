// JSON string escaping of raw bytes.
#pragma once

#include <cstdint>

// Writes the JSON string form of src[0..src_len) (without quotes) into dst of
// `capacity` bytes and NUL-terminates it. Quote and backslash gain a backslash,
// bytes below 0x20 become \u00XX, everything else is copied. The text is cut
// without a mark once fewer than 8 bytes of room would remain.
void tq_json_escape(char *dst, std::uint64_t capacity, const void *src, std::uint64_t src_len);
