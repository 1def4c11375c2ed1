// Where a jump typed at the prompt lands.
#pragma once

#include <cstdint>
#include <string>

namespace tbview {

// Reads "0x1230" or "4656" (absolute), "+N" / "-N" (from `cursor`), "end" or
// "end-N" (counted back from the end: "end-1" is the last byte), "P%" (a share
// of the file, 0 to 100). N is decimal or 0x hex. Returns false with *error set
// when the text is not a jump; a target outside the file is clamped into it by
// the caller.
bool parse_jump(const std::string &text, int64_t cursor, int64_t size, int64_t *target,
                std::string *error);

}  // namespace tbview
