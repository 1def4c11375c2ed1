/*
 * Renders a page of file bytes as a JSON array with one object per 16-byte row, holding the row's
 * offset and its printable characters. tq_text_call supplies the output buffer or an early result,
 * tq_fetch_page fills the page, and the loop then appends through one moving pointer.
 */
#include "core/error.h"
#include "core/result_buffers.h"
#include "core/state.h"
#include "core/text_call.h"
#include "tbhex.h"
#include "views/row_text.h"
#include "views/page_bytes.h"

using namespace row_text;

extern "C" const char *tbf_ascii_only(tb_file *f, int64_t offset, int32_t rows) noexcept {
  const TextCall call = tq_text_call(f, &ResultBuffers::ascii);
  if (call.stop != nullptr) return call.stop;
  char *const out = call.out;
  PageBytes &page = tq_page_rows(*call.buffers);
  if (tq_fetch_page(*call.file, page, offset, rows) != 0) return out;
  // A row object is at most 72 characters, so 1000 rows always fit.
  char *p = out;
  *p++ = '[';
  for (int r = 0; r < page.rows; ++r) {
    if (r != 0) p = put_text(p, ", ");
    std::int64_t at = std::int64_t{r} * kRowBytes;
    p = put_text(p, "{\"off\":\"");
    p = put_offset(p, page.start + static_cast<std::uint64_t>(at));
    p = put_text(p, "\",\"text\":\"");
    // An unprintable byte has length 0: put_shown still stores two bytes, but p stays put and the
    // next write covers them.
    for (int j = 0; j < kRowBytes; ++j) p = put_shown(p, kShown.printed[page.bytes[at + j]]);
    p = put_text(p, "\"}");
  }
  *p++ = ']';
  *p = '\0';
  return out;
}

extern "C" const char *tb_ascii_only(int64_t offset, int32_t rows) noexcept {
  return tbf_ascii_only(tq_default_file(), offset, rows);
}
