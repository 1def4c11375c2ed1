// What the hex page and the printable-text view share: the clamping of the
// start and the row count, and fetching the bytes a page covers.
#pragma once

#include <cstdint>

#include "core/result_buffers.h"
#include "core/state.h"

inline constexpr int kRowBytes = 16;
inline constexpr int kMaxRows = 1000;

struct PageBytes {
  std::uint64_t start;  // first row offset (negative requests start at 0)
  int rows;
  std::int64_t avail;   // bytes of the logical file present from start; the rest is 00
  unsigned char bytes[kMaxRows * kRowBytes];
};

// The page bytes live in the calling thread's result buffers.
PageBytes &tq_page_rows(ResultBuffers &buffers);

// Fills `page` for a request; returns -1 when the logical file could not be
// built (the error text is set).
int tq_fetch_page(FileState &S, PageBytes &page, std::int64_t offset, std::int32_t rows);
