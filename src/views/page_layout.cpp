/*
 * Clamps a page request to a start of at least 0 and 1 to kMaxRows rows, then reads its bytes.
 */
#include "views/page_layout.h"

#include "core/logical.h"

int tq_fetch_page(PageBytes &page, std::int64_t offset, std::int32_t rows) {
  std::int64_t start = offset < 0 ? 0 : offset;
  page.start = static_cast<std::uint64_t>(start);
  page.rows = rows <= 0 ? 64 : rows > kMaxRows ? kMaxRows : rows;
  page.avail = tq_logical_read(start, page.bytes, std::int64_t{page.rows} * kRowBytes);
  return page.avail < 0 ? -1 : 0;
}
