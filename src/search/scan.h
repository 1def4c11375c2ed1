// The pattern scan: leftmost, non-overlapping matches of a masked pattern.
#pragma once

#include <cstdint>

enum class ScanPath;  // below

// Where matches go: the first `capacity` offsets are kept, all are counted.
struct ScanSink {
  std::int64_t *offsets;
  std::int64_t capacity;
  std::int64_t stored = 0;
  std::int64_t total = 0;
  std::int64_t handovers = 0;  // times the filter gave way to the fallback
  std::int64_t counted = 0;    // matches counted in bulk, without being looked at one by one
  std::int64_t base = 0;       // file offset of the bytes being scanned
  // The path that handled the candidates; `best` (the zero value) when there
  // were none to handle (no candidate, or a pattern of wildcards alone).
  ScanPath ran{};

  void add(std::int64_t offset) {
    if (stored < capacity) offsets[stored++] = base + offset;
    ++total;
  }
  // `count` matches at offset, offset + step, ...
  void add_every(std::int64_t offset, std::int64_t step, std::int64_t count) {
    for (std::int64_t k = 0; k < count && stored < capacity; ++k) offsets[stored++] = base + offset + k * step;
    total += count;
  }
  bool full() const { return stored >= capacity; }
};

// Which candidate filter the scan runs. `best` is AVX2 where the processor has
// it and `portable` otherwise; `two_way` skips the filter and runs the
// linear-time fallback throughout. The explicit choices exist so that every
// path can be checked against the others on the same input.
enum class ScanPath { best, portable, avx2, two_way };

bool tq_scan_avx2_available();

// Finds the matches of pat[0..len) in hay[0..n): a position p matches when
// hay[p + i] == pat[i] for every i with mask[i] == 0xFF (other mask values are
// wildcards). Candidates run from max(start, 0) to n - len; after a match at p
// the next candidate is p + len. 1 <= len <= kMaxPattern.
void tq_scan(const unsigned char *hay, std::int64_t n, const unsigned char *pat, const unsigned char *mask,
             std::int64_t len, std::int64_t start, ScanSink &sink, ScanPath path = ScanPath::best);

// The same scan over a whole file, read stretch by stretch
// (core/stretch_reader.h). Holes are not read where no match can lie wholly
// inside one: for a pattern that compares a non-zero byte, only the
// candidates at a hole's edges are looked at; for one that compares zeros
// alone, the matches inside a hole are counted without reading it. 0, or the
// StretchReader::failure() (or kPassStopped) that ended the scan (the sink
// then holds what was found before it).
class PassMeter;
struct PassSource;
int tq_scan_file(const PassSource &source, const unsigned char *pat, const unsigned char *mask, std::int64_t len,
                 std::int64_t start, ScanSink &sink, ScanPath path = ScanPath::best, PassMeter *meter = nullptr);

inline constexpr std::int64_t kMaxPattern = 4096;
