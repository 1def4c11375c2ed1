// Builds journals directly in the file state, for tests of the logical file
// that must not depend on the staging functions.
#pragma once

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/state.h"

namespace tbtest {

inline void push_edit(EditKind kind, std::int64_t offset, const std::vector<unsigned char> &bytes,
                      std::int64_t delete_len = 0) {
  if (S.n_edits == S.edits_cap) {
    S.edits_cap = S.edits_cap == 0 ? 64 : S.edits_cap * 2;
    S.edits = static_cast<StagedEdit *>(std::realloc(S.edits, sizeof(StagedEdit) * S.edits_cap));
  }
  StagedEdit &e = S.edits[S.n_edits];
  e.kind = kind;
  e.offset = offset;
  e.data = nullptr;
  if (kind == EDIT_DELETE) {
    e.len = delete_len;
  } else {
    e.len = static_cast<std::int64_t>(bytes.size());
    e.data = static_cast<unsigned char *>(std::malloc(bytes.size()));
    std::memcpy(e.data, bytes.data(), bytes.size());
  }
  ++S.n_edits;
  S.logical_stale = 1;
}

}  // namespace tbtest
