// The view's own record of which bytes its edits touched. The engine's journal
// tells offsets as they were when each edit was staged; the screen needs them
// as they are now, so the record moves its ranges along as later insertions
// and deletions shift the bytes after them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace tbview {

class StagedRanges {
 public:
  // [first, second) ranges of logical offsets, sorted, disjoint, never adjacent.
  using Range = std::pair<int64_t, int64_t>;

  // Bytes [at, at + len) were overwritten.
  void wrote(int64_t at, int64_t len);
  // `len` bytes were inserted before `at`; bytes from `at` on move up.
  void inserted(int64_t at, int64_t len);
  // Bytes [at, at + len) were removed (len as really removed, cut at the end).
  void deleted(int64_t at, int64_t len);

  bool contains(int64_t offset) const;
  // Index of the first range that ends after `offset` (ranges() size when none).
  size_t first_ending_after(int64_t offset) const;
  const std::vector<Range> &ranges() const { return ranges_; }
  bool empty() const { return ranges_.empty(); }
  void clear() { ranges_.clear(); }

 private:
  void add(int64_t begin, int64_t end);
  std::vector<Range> ranges_;
};

}  // namespace tbview
