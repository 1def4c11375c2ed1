// The operations of an alignment of two files, A (this side) and B (the
// other side), and the table that holds them.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/fd.h"

enum class AlignKind : std::uint8_t { copy = 0, insert = 1, del = 2, replace = 3 };

// A[a_off, a_off + a_len) becomes B[b_off, b_off + b_len). A copy has equal
// lengths and equal bytes; an insert has a_len 0, a delete b_len 0, a replace
// both non-zero. Inserted bytes are named by their range in B, never held.
struct AlignOp {
  std::int64_t a_off;
  std::int64_t a_len;
  std::int64_t b_off;
  std::int64_t b_len;
  AlignKind kind;
};

const char *tq_align_kind_name(AlignKind kind);

struct AlignTotals {
  std::int64_t copied = 0;
  std::int64_t inserted = 0;
  std::int64_t deleted = 0;
  std::int64_t replaced = 0;     // bytes of A replaced
  std::int64_t replaced_by = 0;  // bytes of B that replace them
};

// The operations in order. The first ones live in memory; past kInMemory the
// table spills them to an unnamed temporary file, so that a pair of files
// that differ every few bytes costs disk, not memory.
class OpTable {
 public:
  static constexpr std::int64_t kInMemory = std::int64_t{1} << 20;

  // False when the operation could not be stored (no memory, no temporary
  // file or a failed write): the alignment then fails.
  bool push(const AlignOp &op);
  std::int64_t size() const { return count_; }
  // Operation `i` (below size()); false when reading the spill file failed.
  bool get(std::int64_t i, AlignOp &op) const;
  const AlignTotals &totals() const { return totals_; }
  void clear();

 private:
  struct Packed {  // as stored in the spill file: no padding
    std::int64_t a_off, a_len, b_off, b_len, kind;
  };
  bool spill(const AlignOp &op);

  std::vector<AlignOp> head_;
  UniqueFd spill_fd_;
  std::vector<Packed> spill_buf_;  // written in blocks
  std::int64_t spilled_ = 0;       // operations in the spill file
  std::int64_t count_ = 0;
  AlignTotals totals_;
  // get() of a spilled operation reads a block and keeps it.
  mutable std::vector<Packed> read_buf_;
  mutable std::int64_t read_first_ = -1;
};

// Takes the operations as the aligner finds them, byte runs of one kind in
// order, and stores them in their normal form: neighbouring copies joined,
// neighbouring changes joined into one insert, delete or replace, and a copy
// shorter than kMinCopy between two changes folded into them, so that chance
// matches do not shred a changed region. Copies at the start or the end of
// the files are kept at any length.
class OpSink {
 public:
  static constexpr std::int64_t kMinCopy = 8;

  explicit OpSink(OpTable &table) : table_(table) {}
  // The next `a_len` bytes of A become the next `b_len` bytes of B, as a
  // copy (equal bytes) or as a change.
  bool copy(std::int64_t len) { return add(true, len, len); }
  bool change(std::int64_t a_len, std::int64_t b_len) { return add(false, a_len, b_len); }
  // Stores what is pending; the sink must not be used afterwards.
  bool finish();
  std::int64_t a_pos() const { return a_pos_; }
  std::int64_t b_pos() const { return b_pos_; }

 private:
  bool add(bool is_copy, std::int64_t a_len, std::int64_t b_len);
  bool flush_change();
  bool flush_copy();

  OpTable &table_;
  std::int64_t a_pos_ = 0, b_pos_ = 0;  // where the next run starts
  // Pending, in file order: a change, then a copy after it.
  std::int64_t change_a_ = 0, change_b_ = 0;
  std::int64_t copy_len_ = 0;
  std::int64_t start_a_ = 0, start_b_ = 0;  // where the pending change starts
  bool stored_any_ = false;  // a change was stored before the pending ones
  bool ok_ = true;
};
