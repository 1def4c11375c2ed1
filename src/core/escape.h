// JSON string escaping of raw bytes.
#pragma once

#include <cstddef>
#include <cstdint>

// Writes the JSON string form of src[0..src_len) (without quotes) into dst of
// `capacity` bytes and NUL-terminates it. Quote and backslash gain a backslash,
// bytes below 0x20 become \u00XX, everything else is copied. The text is cut
// without a mark once fewer than 8 bytes of room would remain.
void tq_json_escape(char *dst, std::uint64_t capacity, const void *src, std::uint64_t src_len);

// The most characters tq_json_escape_utf8 writes for one source byte.
inline constexpr std::size_t kJsonEscapeUtf8PerByte = 6;

// Writes src[0..src_len) as the text of a JSON string that is valid UTF-8:
// quote, backslash and bytes below 0x20 escaped as tq_json_escape does, whole
// UTF-8 characters copied, and each maximal invalid subsequence written as
// \ufffd. A capacity of kJsonEscapeUtf8PerByte * src_len + 1 always holds it
// all; with less it stops before the first character that would not fit and
// returns false. Always NUL-terminates (capacity at least 1).
bool tq_json_escape_utf8(char *dst, std::size_t capacity, const void *src, std::size_t src_len);
