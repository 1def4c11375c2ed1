// The AVX2 candidate filter. Only the code below the target switch uses AVX2,
// and the scan calls it only when the processor has it. Everything included is
// included before the switch, so that no inline function shared with other
// files is compiled for AVX2 here.
#include "search/scan_avx2.h"

#if defined(__x86_64__)
#if defined(__clang__)
// clang's form of the switch, which also reaches the lambdas.
#pragma clang attribute push(__attribute__((target("avx2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,popcnt")
#endif
#include <immintrin.h>

namespace {

inline __m256i load(const unsigned char *p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// As tq_scan_verify, 32 bytes at a time.
bool verify(const ScanPlan &plan, const unsigned char *hay, std::int64_t *cost) {
  const std::int64_t len = plan.len;
  if (len < 32) return tq_scan_verify(plan, hay, cost);
  const __m256i zero = _mm256_setzero_si256();
  auto differs = [&](std::int64_t i) {
    __m256i d = _mm256_and_si256(_mm256_xor_si256(load(hay + i), load(plan.pat + i)), load(plan.exact_mask + i));
    return ~static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(d, zero)));
  };
  std::int64_t i = 0;
  for (; i + 32 <= len; i += 32) {
    if (std::uint32_t bits = differs(i)) {
      *cost = i + __builtin_ctz(bits) + 1;
      return false;
    }
  }
  if (i < len) {
    // The last chunk overlaps the one before it.
    if (std::uint32_t bits = differs(len - 32)) {
      *cost = len - 32 + __builtin_ctz(bits) + 1;
      return false;
    }
  }
  *cost = len;
  return true;
}

}  // namespace

std::int64_t tq_filter_avx2(const ScanPlan &plan, const unsigned char *hay, std::int64_t n,
                                       std::int64_t p, ScanSink &sink) {
  const std::int64_t len = plan.len, last = n - len, origin = p, slack = tq_filter_slack(plan);
  const unsigned char *at1 = hay + plan.pos1, *at2 = hay + plan.pos2;
  const __m256i want1 = _mm256_set1_epi8(static_cast<char>(plan.byte1));
  const __m256i want2 = _mm256_set1_epi8(static_cast<char>(plan.byte2));
  auto hits = [&](std::int64_t q) {
    return _mm256_and_si256(_mm256_cmpeq_epi8(load(at1 + q), want1), _mm256_cmpeq_epi8(load(at2 + q), want2));
  };
  std::int64_t work = 0;
  if (plan.countable && sink.full()) return tq_count_avx2(plan, hay, n, p, sink);

  // Candidates of one block of 32 starting at `base`, ascending; returns the
  // next candidate, which lies past the block unless a match reaches beyond.
  auto block = [&](std::int64_t base, std::uint32_t bits) {
    std::int64_t next = base + 32;
    while (bits != 0) {
      std::int64_t c = base + __builtin_ctz(bits);
      std::int64_t cost;
      bool match = verify(plan, hay + c, &cost);
      work += kCandidateCost + cost;
      if (!match) {
        bits &= bits - 1;
        continue;
      }
      sink.add(c);
      std::int64_t after = c + len;
      if (after >= base + 32) return after;
      bits &= ~std::uint32_t{0} << (after - base);
    }
    return next;
  };

  // Every load of a block at q reads below q + len + 31, inside the file
  // while q + 31 <= last.
  while (p + 63 <= last) {
    __m256i h0 = hits(p), h1 = hits(p + 32);
    if (_mm256_testz_si256(_mm256_or_si256(h0, h1), _mm256_or_si256(h0, h1))) {
      p += 64;
      continue;
    }
    std::int64_t base = p;
    p = block(base, static_cast<std::uint32_t>(_mm256_movemask_epi8(h0)));
    if (p == base + 32) p = block(p, static_cast<std::uint32_t>(_mm256_movemask_epi8(h1)));
    if (plan.countable && sink.full()) return tq_count_avx2(plan, hay, n, p, sink);
    if (work > kWorkPerByte * (p - origin) + slack) return p;
  }
  while (p + 31 <= last) {
    p = block(p, static_cast<std::uint32_t>(_mm256_movemask_epi8(hits(p))));
    if (work > kWorkPerByte * (p - origin) + slack) return p;
  }
  for (; p <= last; ++p) {
    if (at1[p] != plan.byte1 || at2[p] != plan.byte2) continue;
    std::int64_t cost;
    if (tq_scan_verify(plan, hay + p, &cost)) {
      sink.add(p);
      p += len - 1;
    }
  }
  return p;
}

std::int64_t tq_count_avx2(const ScanPlan &plan, const unsigned char *hay, std::int64_t n, std::int64_t p,
                           ScanSink &sink) {
  const std::int64_t last = n - plan.len;
  const unsigned char *at1 = hay + plan.pos1, *at2 = hay + plan.pos2;
  const __m256i want1 = _mm256_set1_epi8(static_cast<char>(plan.byte1));
  const __m256i want2 = _mm256_set1_epi8(static_cast<char>(plan.byte2));
  auto bits = [&](std::int64_t q) {
    __m256i h = _mm256_and_si256(_mm256_cmpeq_epi8(load(at1 + q), want1), _mm256_cmpeq_epi8(load(at2 + q), want2));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(h));
  };
  std::int64_t count = 0;
  // As in the filter, loads at q stay inside the file while q + 31 <= last.
  for (; p + 127 <= last; p += 128) {
    std::uint64_t lo = bits(p) | std::uint64_t{bits(p + 32)} << 32;
    std::uint64_t hi = bits(p + 64) | std::uint64_t{bits(p + 96)} << 32;
    count += __builtin_popcountll(lo) + __builtin_popcountll(hi);
  }
  for (; p + 31 <= last; p += 32) count += __builtin_popcount(bits(p));
  for (; p <= last; ++p) count += at1[p] == plan.byte1 && at2[p] == plan.byte2;
  sink.total += count;
  sink.counted += count;
  return p;
}

#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#else
std::int64_t tq_count_avx2(const ScanPlan &plan, const unsigned char *hay, std::int64_t n, std::int64_t p,
                           ScanSink &sink) {
  return tq_count_portable(plan, hay, n, p, sink);  // never called without AVX2
}
std::int64_t tq_filter_avx2(const ScanPlan &, const unsigned char *, std::int64_t, std::int64_t p, ScanSink &) {
  return p;  // never called: tq_scan_avx2_available() is false
}
#endif
