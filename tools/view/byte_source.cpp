// Reads through pages of the engine's "raw" view, whose rows carry the bytes
// as hex digits, until a direct read of the logical file is exported.
#include "byte_source.h"

#include <algorithm>
#include <cstring>

#include "tbhex.h"

namespace tbview {

int64_t source_size() { return tb_file_size(); }

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Decodes the "bytes_hex" members of a raw page into dst; returns the bytes decoded.
int64_t decode_page(const char *json, uint8_t *dst, int64_t cap) {
  static const char key[] = "\"bytes_hex\":\"";
  int64_t n = 0;
  for (const char *p = std::strstr(json, key); p != nullptr && n < cap; p = std::strstr(p, key)) {
    p += sizeof key - 1;
    for (; n < cap; p += 2) {
      int hi = hex_value(p[0]);
      int lo = hi < 0 ? -1 : hex_value(p[1]);
      if (lo < 0) break;
      dst[n++] = static_cast<uint8_t>(hi * 16 + lo);
    }
  }
  return n;
}

}  // namespace

int64_t source_read(int64_t offset, uint8_t *dst, int64_t len) {
  int64_t size = tb_file_size();
  if (size < 0) return -1;
  if (offset >= size || len <= 0) return 0;
  len = std::min(len, size - offset);
  int64_t done = 0;
  while (done < len) {
    int64_t want = std::min<int64_t>(len - done, 16000);
    const char *page = tb_page(offset + done, static_cast<int32_t>((want + 15) / 16), "raw");
    if (page[0] == '\0') return -1;
    int64_t got = decode_page(page, dst + done, want);
    if (got < want) return -1;
    done += got;
  }
  return done;
}

}  // namespace tbview
