#include "core/journal.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr std::int64_t kFirstCapacity = 64;
}  // namespace

Journal::~Journal() { release(); }

void Journal::release() {
  clear();
  std::free(edits_);
  edits_ = nullptr;
  edits_cap_ = 0;
}

// Grows the array when it is full: 64 entries first, then doubling. The
// entries' bytes are separate blocks, so pieces of the logical file that point
// into them stay valid when the array moves.
bool Journal::make_room() {
  if (n_edits_ < edits_cap_) return true;
  std::int64_t cap = edits_cap_ == 0 ? kFirstCapacity : edits_cap_ * 2;
  void *grown = std::realloc(edits_, static_cast<std::size_t>(cap) * sizeof(StagedEdit));
  if (grown == nullptr) return false;
  edits_ = static_cast<StagedEdit *>(grown);
  edits_cap_ = cap;
  return true;
}

bool Journal::append(EditKind kind, std::int64_t offset, const unsigned char *bytes, std::int64_t len) {
  if (!make_room()) return false;
  unsigned char *copy = nullptr;
  if (bytes != nullptr && len > 0) {
    copy = static_cast<unsigned char *>(std::malloc(static_cast<std::size_t>(len)));
    if (copy == nullptr) return false;
    std::memcpy(copy, bytes, static_cast<std::size_t>(len));
  }
  // A new edit ends the history that could be redone; its slot is the first
  // undone entry's.
  forget_undone();
  StagedEdit &e = edits_[n_edits_];
  e.kind = kind;
  e.offset = offset;
  e.len = len;
  e.data = copy;
  logical_stale_ = 1;
  staged_bytes_ += len;
  ++n_edits_;
  return true;
}

bool Journal::take_back() {
  if (n_edits_ == 0) return false;
  --n_edits_;
  ++n_undone_;
  staged_bytes_ -= edits_[n_edits_].len;
  logical_stale_ = 1;
  return true;
}

bool Journal::restage() {
  if (n_undone_ == 0) return false;
  staged_bytes_ += edits_[n_edits_].len;
  ++n_edits_;
  --n_undone_;
  logical_stale_ = 1;
  return true;
}

void Journal::forget_undone() {
  for (std::int64_t i = n_edits_; i < n_edits_ + n_undone_; ++i) {
    std::free(edits_[i].data);
    edits_[i].data = nullptr;
  }
  n_undone_ = 0;
}

void Journal::clear() {
  forget_undone();
  for (std::int64_t i = 0; i < n_edits_; ++i) {
    std::free(edits_[i].data);
    edits_[i].data = nullptr;
  }
  n_edits_ = 0;
  staged_bytes_ = 0;
  logical_stale_ = 0;
}
