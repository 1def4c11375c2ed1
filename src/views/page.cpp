#include <cstring>

#include "core/error.h"
#include "core/result_buffers.h"
#include "core/state.h"
#include "core/text_call.h"
#include "tbhex.h"
#include "views/row_text.h"
#include "views/page_bytes.h"

using namespace row_text;

namespace {


// "xx xx xx xx xx xx xx xx  xx xx xx xx xx xx xx xx": byte j's digits sit at
// 3j, one blank further on from the ninth byte.
constexpr int kHexTextLen = 48;
constexpr int hex_column(int j) { return 3 * j + (j >= 8 ? 1 : 0); }

char *put_full_row(char *p, std::uint64_t off, const unsigned char *row) {
  p = put_text(p, "\"off\":\"");
  p = put_offset(p, off);
  p = put_text(p, "\",\"hex\":\"");
  // Each store also writes the blanks after its pair; the last one's spill
  // is overwritten by what follows.
  for (int j = 0; j < kRowBytes; ++j) std::memcpy(p + hex_column(j), &kSpacedPairs.word[row[j]], 4);
  p += kHexTextLen;
  p = put_text(p, "\",\"ascii\":\"");
  for (int j = 0; j < kRowBytes; ++j) p = put_shown(p, kShown.full[row[j]]);
  return put_text(p, "\"}");
}

char *put_raw_row(char *p, std::uint64_t off, const unsigned char *row) {
  p = put_text(p, "\"off\":\"");
  p = put_offset(p, off);
  p = put_text(p, "\",\"bytes_hex\":\"");
  p = put_pairs(p, row, kRowBytes);
  return put_text(p, "\"}");
}

}  // namespace

extern "C" const char *tbf_page(tb_file *f, int64_t offset, int32_t rows, const char *mode) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::page);
  if (call.stop != nullptr) return call.stop;
  char *const out = call.out;
  PageBytes &page = tq_page_rows(*call.buffers);
  const bool raw = mode != nullptr && std::strcmp(mode, "raw") == 0;
  if (tq_fetch_page(*call.file, page, offset, rows) != 0) return out;
  // A full row is at most 130 characters, so 1000 rows always fit.
  char *p = out;
  *p++ = '[';
  for (int r = 0; r < page.rows; ++r) {
    if (r != 0) p = put_text(p, ", ");
    *p++ = '{';
    std::int64_t at = std::int64_t{r} * kRowBytes;
    std::uint64_t off = page.start + static_cast<std::uint64_t>(at);
    p = raw ? put_raw_row(p, off, page.bytes + at) : put_full_row(p, off, page.bytes + at);
  }
  *p++ = ']';
  *p = '\0';
  return out;
}

extern "C" const char *tb_page(int64_t offset, int32_t rows, const char *mode) noexcept {
  return tbf_page(tq_default_file(), offset, rows, mode);
}
