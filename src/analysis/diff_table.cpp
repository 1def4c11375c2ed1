#include "analysis/diff_table.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "core/pass_meter.h"
#include "core/stretch_reader.h"

namespace {

// Equal blocks are skipped with one memcmp each; only blocks that differ are
// walked, a word at a time, down to their differing bytes.
constexpr std::int64_t kBlock = 4096;

// Stands in for the bytes past the end of the shorter side.
constexpr unsigned char kZeros[kBlock] = {};

// Adds the difference at position `pos` to the table. Returns false when the
// table is full, after which nothing more can be recorded.
inline bool record(DiffTable &t, std::int64_t pos, unsigned char a, unsigned char b) {
  if (t.n_diffs > 0) {
    DiffRecord &last = t.diffs[t.n_diffs - 1];
    if (last.offset + last.len == pos && last.len < kMaxRunBytes) {
      last.this_bytes[last.len] = a;
      last.other_bytes[last.len] = b;
      ++last.len;
      return true;
    }
  }
  DiffRecord &run = t.diffs[t.n_diffs];
  run.offset = pos;
  run.len = 1;
  run.this_bytes[0] = a;
  run.other_bytes[0] = b;
  return ++t.n_diffs < kMaxDiffRuns;
}

inline std::uint64_t load_word(const unsigned char *p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Counts the differing bytes of the common length and the runs they make,
// run by run as record() would store them, without storing anything: the
// totals past the table. Equal blocks cost one memcmp, words that differ in
// all eight bytes one step.
struct RunCounter {
  std::int64_t bytes = 0, runs = 0;
  std::int64_t cur = 0;  // length of the stretch of differing bytes that ends here

  void differ() {
    if (cur % kMaxRunBytes == 0) ++runs;
    ++cur;
    ++bytes;
  }
  void differ8() {
    runs += (cur + 8 + kMaxRunBytes - 1) / kMaxRunBytes - (cur + kMaxRunBytes - 1) / kMaxRunBytes;
    cur += 8;
    bytes += 8;
  }
  void bytewise(const unsigned char *a, const unsigned char *b, std::int64_t n) {
    for (std::int64_t i = 0; i < n; ++i) {
      if (a[i] != b[i])
        differ();
      else
        cur = 0;
    }
  }
  // b may be kZeros for a side that reads as zeros (n <= kBlock then).
  void block(const unsigned char *a, const unsigned char *b, std::int64_t n) {
    if (std::memcmp(a, b, static_cast<std::size_t>(n)) == 0) {
      cur = 0;
      return;
    }
    std::int64_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const std::uint64_t x = load_word(a + i) ^ load_word(b + i);
      constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
      if (x == 0)
        cur = 0;
      else if (((x - kOnes) & ~x & kHighs) == 0)  // no byte of x is zero: all eight differ
        differ8();
      else
        bytewise(a + i, b + i, 8);
    }
    bytewise(a + i, b + i, n - i);
  }
  // n bytes of a and b; either may be null for a side that reads as zeros.
  void span(const unsigned char *a, const unsigned char *b, std::int64_t n) {
    for (std::int64_t off = 0; off < n; off += kBlock) {
      const std::int64_t len = std::min(kBlock, n - off);
      if (a == nullptr && b == nullptr)
        cur = 0;
      else
        block(a != nullptr ? a + off : kZeros, b != nullptr ? b + off : kZeros, len);
    }
  }
};

// Records every differing position of a block known to differ; `base` is the
// file position of a[0] and b[0].
bool walk_block(DiffTable &t, const unsigned char *a, const unsigned char *b, std::int64_t n, std::int64_t base) {
  std::int64_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= n; i += 8) {
      std::uint64_t x = load_word(a + i) ^ load_word(b + i);
      while (x != 0) {
        int k = std::countr_zero(x) >> 3;
        if (!record(t, base + i + k, a[i + k], b[i + k])) return false;
        x &= ~(std::uint64_t{0xff} << (k * 8));
      }
    }
  }
  for (; i < n; ++i)
    if (a[i] != b[i] && !record(t, base + i, a[i], b[i])) return false;
  return true;
}

// Compares n bytes of a and b, both starting at file position `base`.
bool scan_span(DiffTable &t, const unsigned char *a, const unsigned char *b, std::int64_t n, std::int64_t base) {
  for (std::int64_t off = 0; off < n; off += kBlock) {
    std::int64_t len = std::min(kBlock, n - off);
    if (std::memcmp(a + off, b + off, static_cast<std::size_t>(len)) != 0 &&
        !walk_block(t, a + off, b + off, len, base + off))
      return false;
  }
  return true;
}

// Bytes of the longer side past the end of the shorter one, compared with
// zeros block by block; `base` is the file position of bytes[0].
bool scan_against_zeros(DiffTable &t, const unsigned char *bytes, bool longer_is_this, std::int64_t n, std::int64_t base) {
  for (std::int64_t off = 0; off < n; off += kBlock) {
    std::int64_t len = std::min(kBlock, n - off);
    const unsigned char *a = longer_is_this ? bytes + off : kZeros;
    const unsigned char *b = longer_is_this ? kZeros : bytes + off;
    if (!scan_span(t, a, b, len, base + off)) return false;
  }
  return true;
}

}  // namespace

void tq_diff_scan(DiffTable &table, const unsigned char *this_side, std::int64_t this_len,
                  const unsigned char *other_side, std::int64_t other_len) {
  tq_diff_scan_files(table, tq_memory_source(this_side, this_len), tq_memory_source(other_side, other_len));
}

SideFailure tq_diff_scan_files(DiffTable &table, const PassSource &this_side, const PassSource &other_side,
                               PassMeter *meter) {
  table.n_diffs = 0;
  StretchReader a(this_side, 0);
  StretchReader b(other_side, 0);
  const std::int64_t common = std::min(this_side.len, other_side.len);
  const std::int64_t end = std::max(this_side.len, other_side.len);
  PassMeter own(end);
  if (meter == nullptr) meter = &own;
  auto failed = [&](int side, int why) {
    table.n_diffs = 0;
    table.this_len = table.other_len = table.common_bytes = table.common_runs = 0;
    return SideFailure{side, why};
  };
  failed(0, 0);
  // Once the table is full the common length is still read to the end, for
  // the totals; nothing past it is then recorded.
  RunCounter counter;
  bool room = true;
  for (std::int64_t off = 0; off < common;) {
    Stretch x = a.read(off, 0, true);
    if (x.len == 0) return failed(1, a.failure());
    Stretch y = b.read(off, 0, true);
    if (y.len == 0) return failed(2, b.failure());
    const std::int64_t n = std::min({x.len, y.len, common - off});
    if (room && !x.hole && !y.hole)
      room = scan_span(table, x.bytes, y.bytes, n, off);
    else if (room && (!x.hole || !y.hole))  // one side a hole: the other against zeros
      room = scan_against_zeros(table, x.hole ? y.bytes : x.bytes, !x.hole, n, off);
    counter.span(x.hole ? nullptr : x.bytes, y.hole ? nullptr : y.bytes, n);
    off += n;
    if (!meter->reached(off)) return failed(0, kPassStopped);
  }
  table.this_len = this_side.len;
  table.other_len = other_side.len;
  table.common_bytes = counter.bytes;
  table.common_runs = counter.runs;
  if (!room) return {0, 0};
  const bool this_longer = this_side.len > common;
  StretchReader &longer = this_longer ? a : b;
  for (std::int64_t off = common; off < end;) {
    Stretch x = longer.read(off, 0, true);
    if (x.len == 0) return failed(this_longer ? 1 : 2, longer.failure());
    if (!x.hole && !scan_against_zeros(table, x.bytes, this_longer, x.len, off)) return {0, 0};
    off += x.len;
    if (!meter->reached(off)) return failed(0, kPassStopped);
  }
  if (int why = a.finish()) return failed(1, why);
  if (int why = b.finish()) return failed(2, why);
  return {0, 0};
}
