#include <cstring>

#include "core/error.h"
#include "core/result_buffers.h"
#include "core/state.h"
#include "tbhex.h"
#include "views/hex_text.h"
#include "views/page_layout.h"

using namespace hex_text;

namespace {

thread_local char out[kPageOutSize];
thread_local PageBytes page;

// Full row: "off", 16 bytes as "xx " pairs with a second blank after the
// eighth, and the printable characters with quote and backslash escaped.
char *put_full_row(char *p, std::uint64_t off, const unsigned char *row, std::int64_t present) {
  p = put_text(p, "\"off\":\"");
  p = put_offset(p, off);
  p = put_text(p, "\",\"hex\":\"");
  for (int j = 0; j < kRowBytes; ++j) {
    unsigned char b = j < present ? row[j] : 0;
    p = put_pair(p, b);
    if (j != kRowBytes - 1) *p++ = ' ';
    if (j == 7) *p++ = ' ';
  }
  p = put_text(p, "\",\"ascii\":\"");
  for (int j = 0; j < kRowBytes; ++j) {
    unsigned char b = j < present ? row[j] : '.';
    if (!printable(b)) b = '.';
    if (b == '"' || b == '\\') *p++ = '\\';
    *p++ = static_cast<char>(b);
  }
  return put_text(p, "\"}");
}

char *put_raw_row(char *p, std::uint64_t off, const unsigned char *row, std::int64_t present) {
  p = put_text(p, "\"off\":\"");
  p = put_offset(p, off);
  p = put_text(p, "\",\"bytes_hex\":\"");
  for (int j = 0; j < kRowBytes; ++j) p = put_pair(p, j < present ? row[j] : 0);
  return put_text(p, "\"}");
}

}  // namespace

extern "C" const char *tb_page(int64_t offset, int32_t rows, const char *mode) {
  out[0] = '\0';
  if (!S.is_open) {
    tq_err("no file open");
    return out;
  }
  const bool raw = mode != nullptr && std::strcmp(mode, "raw") == 0;
  if (tq_fetch_page(page, offset, rows) != 0) return out;
  // A full row is at most 130 characters, so 1000 rows always fit.
  char *p = out;
  for (int r = 0; r < page.rows; ++r) {
    p = put_text(p, r == 0 ? "[{" : ", {");
    std::int64_t at = std::int64_t{r} * kRowBytes;
    std::int64_t present = page.avail - at;
    const unsigned char *row = page.bytes + at;
    std::uint64_t off = page.start + static_cast<std::uint64_t>(at);
    p = raw ? put_raw_row(p, off, row, present) : put_full_row(p, off, row, present);
  }
  *p++ = ']';
  *p = '\0';
  return out;
}
