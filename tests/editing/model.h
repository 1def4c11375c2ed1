// Helpers shared by the editing tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/logical_model.h"
#include "support/temp_files.h"

namespace edtest {

using tbtest::ModelEdit;
using tbtest::ModelKind;
using tbtest::kWrite;
using tbtest::kInsert;
using tbtest::kDelete;

using tbtest::Bytes;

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
