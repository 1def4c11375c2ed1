// The per-thread result buffers, one per text-returning function. A thread
// gets them all in one heap block on its first call that needs one, keeps them
// for its life and frees them when it ends: a thread that never calls pays
// nothing, and static thread-local storage stays a few KiB.
#pragma once

#include <cstddef>

inline constexpr std::size_t kEntropyOutSize = 1024;
inline constexpr std::size_t kCompareFieldOutSize = 1024;
inline constexpr std::size_t kStagedOutSize = 1048576;
inline constexpr std::size_t kSearchFieldOutSize = 512;
inline constexpr std::size_t kAsciiOutSize = 1048576;
inline constexpr std::size_t kPageOutSize = 1048576;
// A name of 1023 bytes that each take six characters, and the other fields.
inline constexpr std::size_t kInfoOutSize = 8192;
inline constexpr std::size_t kInspectOutSize = 1024;
// 256 counts of up to 20 digits and their commas, with the other fields.
inline constexpr std::size_t kHistogramOutSize = 8192;
// Room for the bytes of the longest page (1000 rows of 16) with its header.
inline constexpr std::size_t kPageRowsSize = 16064;

struct ResultBuffers {
  char page[kPageOutSize];
  char ascii[kAsciiOutSize];
  char staged[kStagedOutSize];
  char info[kInfoOutSize];
  char search_field[kSearchFieldOutSize];
  char compare_field[kCompareFieldOutSize];
  char entropy[kEntropyOutSize];
  char inspect[kInspectOutSize];
  char histogram[kHistogramOutSize];
  // The bytes that tb_page and tb_ascii_only format (views/page_bytes.h).
  alignas(std::max_align_t) unsigned char page_rows[kPageRowsSize];
};

// The calling thread's buffers; allocated on its first call, no allocation
// afterwards. Null with "out of memory" when that first allocation fails.
ResultBuffers *tq_result_buffers();

// What a text-returning function gives when it has no buffer: a static "".
inline const char *tq_no_result() { return ""; }
