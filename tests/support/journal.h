// Builds journals directly in the file state, for tests of the logical file
// that must not depend on the staging functions.
#pragma once

#include <vector>

#include "core/state.h"
#include "support/default_file.h"

namespace tbtest {

inline void push_edit(EditKind kind, std::int64_t offset, const std::vector<unsigned char> &bytes,
                      std::int64_t delete_len = 0) {
  if (kind == EDIT_DELETE)
    S.journal.append(kind, offset, nullptr, delete_len);
  else
    S.journal.append(kind, offset, bytes.data(), static_cast<std::int64_t>(bytes.size()));
}

}  // namespace tbtest
