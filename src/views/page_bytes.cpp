#include "views/page_bytes.h"

#include <cstring>
#include <new>

#include "core/logical.h"

static_assert(sizeof(PageBytes) <= kPageRowsSize && alignof(PageBytes) <= alignof(std::max_align_t));

PageBytes &tq_page_rows(ResultBuffers &buffers) { return *new (buffers.page_rows) PageBytes; }

int tq_fetch_page(FileState &S, PageBytes &page, std::int64_t offset, std::int32_t rows) {
  std::int64_t start = offset < 0 ? 0 : offset;
  page.start = static_cast<std::uint64_t>(start);
  page.rows = rows <= 0 ? 64 : rows > kMaxRows ? kMaxRows : rows;
  std::int64_t want = std::int64_t{page.rows} * kRowBytes;
  page.avail = tq_logical_read(S, start, page.bytes, want);
  if (page.avail < 0) return -1;
  // Positions past the end read as 00, which both views render like a
  // non-printable byte: hex 00, "." or nothing.
  std::memset(page.bytes + page.avail, 0, static_cast<std::size_t>(want - page.avail));
  return 0;
}
