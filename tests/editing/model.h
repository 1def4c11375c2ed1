// Helpers shared by the editing tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/logical_model.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace edtest {

using tbtest::ModelEdit;
using tbtest::ModelKind;
using tbtest::kWrite;
using tbtest::kInsert;
using tbtest::kDelete;

using tbtest::Bytes;

// The whole logical file, read as a host reads it (empty when no file is open).
inline Bytes logical_bytes() {
  const std::int64_t size = tb_file_size();
  Bytes b(static_cast<std::size_t>(size > 0 ? size : 0) + 1);
  const std::int64_t n = tb_read(0, b.data(), static_cast<std::int64_t>(b.size()));
  b.resize(static_cast<std::size_t>(n < 0 ? 0 : n));
  return b;
}

inline std::string hex(const Bytes &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

}  // namespace edtest
