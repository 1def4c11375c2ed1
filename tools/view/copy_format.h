// The formats y copies in.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace tbview {

bool is_copy_format(const std::string &name);
// Writes `length` bytes of the logical file from `first` to `out` in `format`;
// `name` is the file's name (for formats that name an array). False with errno
// set when reading or writing fails.
bool format_copy_to(const std::string &format, const std::string &name, int64_t first, int64_t length,
                    FILE *out);
// The same into a string.
bool format_copy(const std::string &format, const std::string &name, int64_t first, int64_t length,
                 std::string *out);

}  // namespace tbview
