// The journal of staged edits: the entries in the order they were staged, and
// after them those that undo took back, kept for redo. It is the one writer
// of the flag that says the logical file no longer reflects it.
#pragma once

#include <cstdint>

enum EditKind : std::int32_t {
  EDIT_WRITE = 0,
  EDIT_INSERT = 1,
  EDIT_DELETE = 2,
};

struct StagedEdit {
  EditKind kind;
  std::int64_t offset;  // in the logical file as it reads after all earlier entries
  unsigned char *data;  // owned copy; null for EDIT_DELETE
  std::int64_t len;     // bytes in data, or bytes to delete
};

class Journal {
 public:
  constexpr Journal() = default;
  Journal(const Journal &) = delete;
  Journal &operator=(const Journal &) = delete;
  ~Journal();

  const StagedEdit *edits() const { return edits_; }
  const StagedEdit &operator[](std::int64_t i) const { return edits_[i]; }
  std::int64_t n_edits() const { return n_edits_; }
  // Entries taken back by undo, kept after the staged ones
  // (edits()[n_edits() .. n_edits() + n_undone()), the newest undo first).
  std::int64_t n_undone() const { return n_undone_; }
  std::int64_t edits_cap() const { return edits_cap_; }
  // 1 when the journal changed since the logical file was last brought up to
  // date with it (built()).
  std::uint32_t logical_stale() const { return logical_stale_; }
  // The lengths of the staged entries summed (deletions may each reach
  // INT64_MAX, so the sum is held wider), kept as entries come and go.
  __int128 staged_bytes() const { return staged_bytes_; }

  // Appends a copy of `len` bytes of `bytes` (none when `bytes` is null, for
  // a deletion) and forgets what could be redone. False, with nothing
  // changed, when there is no memory for the entry or its bytes.
  bool append(EditKind kind, std::int64_t offset, const unsigned char *bytes, std::int64_t len);
  // Moves the newest staged entry to the undone ones; false when none is staged.
  bool take_back();
  // Stages again the newest undone entry; false when there is none.
  bool restage();
  // Frees the entries taken back by undo: nothing can be redone afterwards.
  void forget_undone();
  // Frees every entry's bytes, the undone ones too; keeps the array. The
  // logical file then needs no build.
  void clear();
  // As clear(), and frees the array too.
  void release();
  // The logical file reflects every staged entry now.
  void built() { logical_stale_ = 0; }

 private:
  bool make_room();

  StagedEdit *edits_ = nullptr;
  std::int64_t n_edits_ = 0;
  std::int64_t n_undone_ = 0;
  std::int64_t edits_cap_ = 0;
  std::uint32_t logical_stale_ = 0;
  __int128 staged_bytes_ = 0;
};
