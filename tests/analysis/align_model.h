// What every alignment must be, checked against the two files' bytes: the
// operations in order, covering both files, each of its kind's shape, in
// normal form, their totals adding up, and A rebuilt by them into B.
#pragma once

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_files.h"
#include "tbhex.h"

namespace tbtest {

struct AlignedOp {
  std::string kind;
  std::int64_t offset, len, other_offset, other_len;
};

// Every operation of the last tb_align, read a JSON page at a time.
inline std::vector<AlignedOp> stored_ops() {
  std::vector<AlignedOp> ops;
  const std::int64_t count = tb_align_count();
  for (std::int64_t first = 0; first < count; first += 1000) {
    const char *p = tb_align_json(first, 1000);
    EXPECT_EQ(*p, '[') << tb_last_error();
    if (*p++ != '[') return ops;
    while (*p == '{' || *p == ',') {
      if (*p == ',') p += 2;
      char kind[16];
      unsigned long long off, other_off;
      long long len, other_len;
      int used = 0;
      if (std::sscanf(p, "{\"kind\":\"%15[a-z]\",\"offset\":\"0x%llx\",\"len\":%lld,\"other_offset\":\"0x%llx\",\"other_len\":%lld}%n",
                      kind, &off, &len, &other_off, &other_len, &used) != 5 || used == 0) {
        ADD_FAILURE() << "unreadable operation: " << std::string(p, std::min<std::size_t>(std::strlen(p), 120));
        return ops;
      }
      ops.push_back(AlignedOp{kind, static_cast<std::int64_t>(off), len, static_cast<std::int64_t>(other_off), other_len});
      p += used;
    }
    EXPECT_STREQ(p, "]");
  }
  EXPECT_EQ(static_cast<std::int64_t>(ops.size()), count);
  return ops;
}

struct Totals {
  std::int64_t size, other_size, count, copied, inserted, deleted, replaced, replaced_by;
};

inline Totals stored_totals() {
  Totals t{};
  const char *text = tb_align_totals_json();
  int n = std::sscanf(text,
                      "{\"size\":%" SCNd64 ",\"other_size\":%" SCNd64 ",\"count\":%" SCNd64 ",\"copied\":%" SCNd64
                      ",\"inserted\":%" SCNd64 ",\"deleted\":%" SCNd64 ",\"replaced\":%" SCNd64
                      ",\"replaced_by\":%" SCNd64 "}",
                      &t.size, &t.other_size, &t.count, &t.copied, &t.inserted, &t.deleted, &t.replaced,
                      &t.replaced_by);
  EXPECT_EQ(n, 8) << text;
  return t;
}

// What is wrong with operation `op` where A and B stand at `at_a` and
// `at_b`, or "" when nothing is.
inline std::string op_fault(const AlignedOp &op, std::int64_t at_a, std::int64_t at_b, bool previous_changed,
                            bool last, const Bytes &a, const Bytes &b) {
  // In order and covering: each starts where the last ended, within the files.
  if (op.offset != at_a || op.other_offset != at_b) return "out of order";
  if (op.len < 0 || op.other_len < 0 || op.offset + op.len > static_cast<std::int64_t>(a.size()) ||
      op.other_offset + op.other_len > static_cast<std::int64_t>(b.size()))
    return "outside the files";
  const bool changed = op.kind != "copy";
  if (op.kind == "copy") {
    if (op.len != op.other_len || op.len == 0) return "a copy of unequal or no lengths";
    if (std::memcmp(a.data() + op.offset, b.data() + op.other_offset, static_cast<std::size_t>(op.len)) != 0)
      return "a copy of bytes that differ";
    // Between two changes a copy is at least 8 bytes long.
    if (previous_changed && !last && op.len < 8) return "a short copy between two changes";
  } else if (op.kind == "insert") {
    if (op.len != 0 || op.other_len == 0) return "an insert with bytes of A or none of B";
  } else if (op.kind == "delete") {
    if (op.len == 0 || op.other_len != 0) return "a delete with bytes of B or none of A";
  } else if (op.kind == "replace") {
    if (op.len == 0 || op.other_len == 0) return "a replace without bytes on one side";
  } else {
    return "an unknown kind";
  }
  // Normal form: two changes are never neighbours, two copies neither.
  if (at_a + at_b > 0 && changed == previous_changed) return "two neighbouring operations of one sort";
  return "";
}

// Checks `ops` against the files' bytes and returns B as the operations
// rebuild it from A (inserted and replacing bytes taken from B).
inline Bytes check_alignment(const std::vector<AlignedOp> &ops, const Totals &totals, const Bytes &a, const Bytes &b) {
  Bytes rebuilt;
  rebuilt.reserve(b.size());
  std::int64_t at_a = 0, at_b = 0;
  Totals sum{};
  bool previous_changed = false;
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const AlignedOp &op = ops[i];
    const std::string fault = op_fault(op, at_a, at_b, previous_changed, i + 1 == ops.size(), a, b);
    if (!fault.empty()) {
      ADD_FAILURE() << "operation " << i << " (" << op.kind << " " << op.offset << "+" << op.len << " / "
                    << op.other_offset << "+" << op.other_len << "): " << fault;
      return rebuilt;
    }
    if (op.kind == "copy") {
      rebuilt.insert(rebuilt.end(), a.begin() + op.offset, a.begin() + op.offset + op.len);
      sum.copied += op.len;
    } else {
      rebuilt.insert(rebuilt.end(), b.begin() + op.other_offset, b.begin() + op.other_offset + op.other_len);
      if (op.kind == "insert") sum.inserted += op.other_len;
      if (op.kind == "delete") sum.deleted += op.len;
      if (op.kind == "replace") {
        sum.replaced += op.len;
        sum.replaced_by += op.other_len;
      }
    }
    previous_changed = op.kind != "copy";
    at_a += op.len;
    at_b += op.other_len;
  }
  EXPECT_EQ(at_a, static_cast<std::int64_t>(a.size()));
  EXPECT_EQ(at_b, static_cast<std::int64_t>(b.size()));
  EXPECT_EQ(totals.size, static_cast<std::int64_t>(a.size()));
  EXPECT_EQ(totals.other_size, static_cast<std::int64_t>(b.size()));
  EXPECT_EQ(totals.count, static_cast<std::int64_t>(ops.size()));
  EXPECT_EQ(totals.copied, sum.copied);
  EXPECT_EQ(totals.inserted, sum.inserted);
  EXPECT_EQ(totals.deleted, sum.deleted);
  EXPECT_EQ(totals.replaced, sum.replaced);
  EXPECT_EQ(totals.replaced_by, sum.replaced_by);
  EXPECT_EQ(totals.copied + totals.deleted + totals.replaced, totals.size);
  EXPECT_EQ(totals.copied + totals.inserted + totals.replaced_by, totals.other_size);
  EXPECT_TRUE(rebuilt == b) << "the operations do not rebuild B";
  return rebuilt;
}

}  // namespace tbtest
