// A plain model of the logical file: one buffer sized for every insertion, the
// journal applied in order with overlapping moves.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/temp_files.h"

namespace tbtest {

// Same values as the engine's edit kinds.
enum ModelKind { kWrite, kInsert, kDelete };

struct ModelEdit {
  ModelKind kind;
  std::int64_t offset;
  Bytes data;        // bytes written or inserted
  std::int64_t len;  // bytes deleted (deletions only)
};

inline Bytes model_materialize(const Bytes &file, const std::vector<ModelEdit> &journal) {
  std::int64_t room = static_cast<std::int64_t>(file.size());
  for (const auto &e : journal)
    if (e.kind == kInsert) room += static_cast<std::int64_t>(e.data.size());
  Bytes buf(room <= 0 ? 1 : room);
  std::int64_t cur = static_cast<std::int64_t>(file.size());
  std::copy(file.begin(), file.end(), buf.begin());
  for (const auto &e : journal) {
    const std::int64_t len = e.kind == kDelete ? e.len : static_cast<std::int64_t>(e.data.size());
    if (e.kind == kWrite) {
      if (e.offset > cur) continue;
      std::int64_t n = len > cur - e.offset ? cur - e.offset : len;
      if (n <= 0) continue;
      std::memcpy(buf.data() + e.offset, e.data.data(), n);
    } else if (e.kind == kInsert) {
      std::int64_t pos = e.offset < cur ? e.offset : cur;
      if (cur - pos > 0) std::memmove(buf.data() + pos + len, buf.data() + pos, cur - pos);
      std::memcpy(buf.data() + pos, e.data.data(), len);
      cur += len;
    } else {
      std::int64_t pos = e.offset < cur ? e.offset : cur;
      std::int64_t n = len > cur - pos ? cur - pos : len;
      if (n <= 0) continue;
      std::memmove(buf.data() + pos, buf.data() + pos + n, cur - pos - n);
      cur -= n;
    }
  }
  buf.resize(cur);
  return buf;
}

}  // namespace tbtest
