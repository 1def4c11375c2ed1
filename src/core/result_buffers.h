// Sizes of the per-thread result buffers, one per text-returning function.
// Each function owns a `thread_local char out[...]` of its size.
#pragma once

#include <cstddef>

inline constexpr std::size_t kEntropyOutSize = 1024;
inline constexpr std::size_t kCompareFieldOutSize = 1024;
inline constexpr std::size_t kStagedOutSize = 1048576;
inline constexpr std::size_t kSearchFieldOutSize = 512;
inline constexpr std::size_t kAsciiOutSize = 1048576;
inline constexpr std::size_t kPageOutSize = 1048576;
inline constexpr std::size_t kInfoOutSize = 4096;
inline constexpr std::size_t kInspectOutSize = 1024;
