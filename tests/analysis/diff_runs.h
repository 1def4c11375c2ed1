// Runs of differing bytes as the tests see them: read back through the
// public field reader, or grouped from a list of differing positions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tbhex.h"

namespace tbtest {

struct DiffRun {
  std::int64_t offset;
  std::string this_hex;
  std::string other_hex;
  bool operator==(const DiffRun &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const DiffRun &r) {
  return os << "{" << r.offset << " " << r.this_hex << " " << r.other_hex << "}";
}

struct Difference {
  std::int64_t pos;
  unsigned char a, b;
};

inline std::string hex_byte(unsigned char c) {
  char s[3];
  std::snprintf(s, sizeof s, "%02x", c);
  return s;
}

// Groups ascending differing positions into runs of at most 64 consecutive
// positions, keeping the first 10000 runs.
inline std::vector<DiffRun> group_runs(const std::vector<Difference> &diffs) {
  std::vector<DiffRun> runs;
  for (const Difference &d : diffs) {
    // A full table takes nothing more, not even a byte that would lengthen
    // its last run.
    if (runs.size() == 10000) break;
    if (!runs.empty()) {
      DiffRun &last = runs.back();
      std::int64_t len = static_cast<std::int64_t>(last.this_hex.size() / 2);
      if (last.offset + len == d.pos && len < 64) {
        last.this_hex += hex_byte(d.a);
        last.other_hex += hex_byte(d.b);
        continue;
      }
    }
    runs.push_back({d.pos, hex_byte(d.a), hex_byte(d.b)});
  }
  return runs;
}

inline std::int64_t parse_offset(const std::string &text) {
  return static_cast<std::int64_t>(std::stoull(text, nullptr, 16));
}

// Every stored run, read through tb_compare_count and tb_compare_field.
inline std::vector<DiffRun> stored_runs() {
  std::vector<DiffRun> runs;
  int n = tb_compare_count();
  for (int i = 0; i < n; ++i) {
    std::string offset = tb_compare_field(i, "offset");
    EXPECT_EQ(offset.size(), 18u) << offset;
    EXPECT_EQ(offset.substr(0, 2), "0x") << offset;
    runs.push_back({parse_offset(offset), tb_compare_field(i, "this_hex"), tb_compare_field(i, "other_hex")});
  }
  return runs;
}

}  // namespace tbtest
