#include "core/escape.h"

#include <cstdio>

void tq_json_escape(char *dst, std::uint64_t capacity, const void *src, std::uint64_t src_len) {
  const auto *bytes = static_cast<const unsigned char *>(src);
  std::uint64_t count = 0;
  if (src_len == 0) {
    dst[0] = '\0';
    return;
  }
  for (std::uint64_t i = 0; i < src_len; ++i) {
    unsigned char c = bytes[i];
    if (c == '"' || c == '\\') {
      if (count + 2 < capacity) {
        dst[count] = '\\';
        dst[count + 1] = static_cast<char>(c);
        count += 2;
      }
    } else if (c < 0x20) {
      std::snprintf(dst + count, capacity - count, "\\u%04x", c);
      count += 6;
    } else {
      dst[count] = static_cast<char>(c);
      count += 1;
    }
    if (count + 8 >= capacity) break;
  }
  dst[count] = '\0';
}
