// The table of difference runs left by a handle's last comparison.
#pragma once

#include <cstdint>

inline constexpr std::int64_t kMaxDiffRuns = 10000;
inline constexpr std::int64_t kMaxRunBytes = 64;

// One run of consecutive differing positions. The bytes live inline, so
// recording a difference never allocates and every valid entry always has
// both sides.
struct DiffRecord {
  std::int64_t offset;
  std::int64_t len;  // 1 to kMaxRunBytes
  unsigned char this_bytes[kMaxRunBytes];   // 0x00 past the end of the open file
  unsigned char other_bytes[kMaxRunBytes];  // 0x00 past the end of the other file
};

// Sorted by ascending offset, never overlapping; survives close and open.
struct DiffTable {
  DiffRecord diffs[kMaxDiffRuns];
  std::int64_t n_diffs = 0;
  // The lengths of the two files compared, and what differs within the
  // shorter length, counted whole as cmp counts it: the differing bytes, and
  // the runs the table would hold for them with no limit on its size (a run
  // of more than 64 consecutive bytes counting as several). 0 after a
  // comparison that failed.
  std::int64_t this_len = 0, other_len = 0;
  std::int64_t common_bytes = 0, common_runs = 0;
};

// Empties the table and fills it with the runs where `this_side` and
// `other_side` differ, reading 0x00 past the end of the shorter one. Stops
// looking once the table is full. Either pointer may be null when its length
// is 0.
void tq_diff_scan(DiffTable &table, const unsigned char *this_side, std::int64_t this_len,
                  const unsigned char *other_side, std::int64_t other_len);

// The same, reading each side stretch by stretch (core/stretch_reader.h).
// Where both sides are holes nothing is read; where one is, the other is
// compared with zeros. Returns the side whose read stopped the pass (the
// table is then emptied) and why, or {0, 0}.
struct SideFailure {
  int side;     // 0: none, 1: this side, 2: the other side (or, with kPassStopped, either)
  int failure;  // StretchReader::failure(), or kPassStopped
};
struct PassSource;
class PassMeter;
SideFailure tq_diff_scan_files(DiffTable &table, const PassSource &this_side, const PassSource &other_side,
                               PassMeter *meter = nullptr);
