/*
 * Two escapers for JSON string text share one helper for quotes, backslashes and control bytes.
 * One passes other bytes through as they are and cuts the text silently; the other checks UTF-8
 * and reports whether everything fitted.
 */
#include "core/escape.h"

#include <cstdio>
#include <cstring>

#include "core/utf8.h"

namespace {

// The escape of a quote, a backslash or a byte below 0x20 into out (room for
// 7); its length, or 0 for a byte that stands for itself.
int escape_ascii(char *out, unsigned char c) {
  if (c == '"' || c == '\\') {
    out[0] = '\\';
    out[1] = static_cast<char>(c);
    return 2;
  }
  if (c < 0x20) return std::snprintf(out, 7, "\\u%04x", c);
  return 0;
}

}  // namespace

void tq_json_escape(char *dst, std::uint64_t capacity, const void *src, std::uint64_t src_len) {
  const auto *bytes = static_cast<const unsigned char *>(src);
  std::uint64_t count = 0;
  if (src_len == 0) {
    dst[0] = '\0';
    return;
  }
  for (std::uint64_t i = 0; i < src_len; ++i) {
    unsigned char c = bytes[i];
    char escaped[7];
    const int n = escape_ascii(escaped, c);
    if (n == 2) {
      if (count + 2 < capacity) {
        std::memcpy(dst + count, escaped, 2);
        count += 2;
      }
    } else if (n == 6) {
      std::snprintf(dst + count, capacity - count, "%s", escaped);
      count += 6;
    } else {
      dst[count] = static_cast<char>(c);
      count += 1;
    }
    // Going on leaves at least 9 bytes, enough for a six-character escape and the NUL. With
    // capacity 16 the loop ends once count reaches 8.
    if (count + 8 >= capacity) break;
  }
  dst[count] = '\0';
}

bool tq_json_escape_utf8(char *dst, std::size_t capacity, const void *src, std::size_t src_len) {
  const auto *bytes = static_cast<const unsigned char *>(src);
  static constexpr char kReplacement[] = "\\ufffd";
  std::size_t count = 0;
  bool whole = true;
  for (std::size_t i = 0; i < src_len;) {
    bool valid;
    const int span = tq_utf8_span(bytes + i, static_cast<std::int64_t>(src_len - i), &valid);
    char escaped[7];
    const char *piece = escaped;
    std::size_t len;
    if (!valid) {
      piece = kReplacement, len = sizeof kReplacement - 1;
    } else if (const int n = escape_ascii(escaped, bytes[i]); n > 0) {
      len = static_cast<std::size_t>(n);
    } else {
      piece = reinterpret_cast<const char *>(bytes + i), len = static_cast<std::size_t>(span);
    }
    // The piece goes in whole or not at all, with 1 kept for the NUL. Byte 0x01 fits capacity 7
    // exactly (0 + 6 + 1).
    if (count + len + 1 > capacity) {
      whole = false;
      break;
    }
    std::memcpy(dst + count, piece, len);
    count += len;
    i += static_cast<std::size_t>(span);
  }
  dst[count] = '\0';
  return whole;
}
