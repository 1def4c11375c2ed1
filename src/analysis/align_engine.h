// The alignment of two files: an in-order list of copies, inserts, deletes
// and replaces that turns A into B.
//
// Method: the files' common start and end are copies; in between, anchors
// (windows of bytes found once in each file, analysis/align_anchors.h) that
// lie in the same order in both split the rest into gaps, and each gap is
// aligned in the same way with denser anchors, down to gaps between anchors
// a few dozen bytes apart. A gap that no anchor splits is one replace when
// both sides are as long (refined only by comparing its bytes at the same
// positions), and otherwise aligned byte by byte with Myers' algorithm while
// it needs at most kMaxGapEdits inserted and deleted bytes; past that it is
// one replace. Memory stays bounded whatever the files: a few MiB of windows,
// anchors bounded by the file sizes over their spacing (which grows with the
// files), and operations spilled to a temporary file past a million.
#pragma once

#include <cstdint>

#include "analysis/align_ops.h"
#include "analysis/align_side.h"

inline constexpr int kMaxGapEdits = 1024;

struct AlignHooks {
  // Called now and then with the bytes read so far and the bytes the pass
  // expects to read; returning false stops the alignment (cancelled).
  bool (*tick)(void *ctx, std::int64_t done, std::int64_t total) = nullptr;
  void *ctx = nullptr;
};

struct AlignOutcome {
  enum Status { ok, read_failed, no_memory, cancelled } status = ok;
  int side = 0;     // read_failed: 1 for A, 2 for B
  int failure = 0;  // read_failed: AlignSide::failure()
};

// Fills `ops` (emptied first) with the alignment of a with b. On failure
// `ops` is emptied again.
AlignOutcome tq_align(AlignSide &a, AlignSide &b, OpTable &ops, const AlignHooks &hooks);
