#include "search/scan.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <algorithm>
#include <cstring>

#include "core/pass_meter.h"
#include "core/stretch_reader.h"
#include "search/scan_avx2.h"
#include "search/scan_plan.h"

namespace {

// Candidates handed to the fallback at a time before the filter tries again,
// so that a dense stretch does not slow the rest of the file.
constexpr std::int64_t kFallbackWindow = std::int64_t{1} << 16;

// Every candidate matches: no byte of the file needs to be read.
void scan_all_wild(std::int64_t len, std::int64_t first, std::int64_t last, ScanSink &sink) {
  sink.add_every(first, len, (last - first) / len + 1);
}

// memchr finds the first filter byte; the second and the full comparison
// follow.
std::int64_t filter_portable(const ScanPlan &plan, const unsigned char *hay, std::int64_t n, std::int64_t p,
                             ScanSink &sink) {
  const std::int64_t last = n - plan.len, origin = p, slack = tq_filter_slack(plan);
  std::int64_t work = 0;
  while (p <= last) {
    if (plan.countable && sink.full()) return tq_count_portable(plan, hay, n, p, sink);
    const void *hit = std::memchr(hay + p + plan.pos1, plan.byte1, static_cast<std::size_t>(last - p + 1));
    if (hit == nullptr) return last + 1;
    std::int64_t c = static_cast<const unsigned char *>(hit) - hay - plan.pos1;
    work += kCandidateCost;
    p = c + 1;
    if (hay[c + plan.pos2] == plan.byte2) {
      std::int64_t cost;
      if (tq_scan_verify(plan, hay + c, &cost)) {
        sink.add(c);
        p = c + plan.len;
      }
      work += cost;
    }
    if (work > kWorkPerByte * (p - origin) + slack) return p;
  }
  return p;
}

// Linear whatever the input: two-way finds the longest exact segment, and the
// rest of the pattern is compared around each occurrence. Handles candidates
// p..window_last and returns the next one to consider.
std::int64_t fallback(const ScanPlan &plan, const unsigned char *hay, std::int64_t n, std::int64_t p,
                      std::int64_t window_last, ScanSink &sink) {
  const std::int64_t limit = std::min(n, window_last + plan.seg_off + plan.seg_len);
  while (p <= window_last) {
    if (plan.countable && sink.full()) {
      // Counting is linear whatever the input, so it may run past the window.
      return tq_count_portable(plan, hay, n, p, sink);
    }
    std::int64_t q = tq_two_way_find(plan.seg, hay, limit, p + plan.seg_off);
    if (q < 0) break;
    std::int64_t c = q - plan.seg_off;
    std::int64_t cost;
    if (plan.exact || tq_scan_verify(plan, hay + c, &cost)) {
      sink.add(c);
      p = c + plan.len;
    } else {
      p = c + 1;
    }
  }
  return std::max(p, window_last + 1);
}

}  // namespace

// Asks the processor directly rather than through __builtin_cpu_supports,
// whose runtime would add a constructor to the library.
bool tq_scan_avx2_available() {
#if defined(__x86_64__)
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_OSXSAVE) || !(c & bit_AVX)) return false;
  unsigned xcr0_lo, xcr0_hi;
  __asm__("xgetbv" : "=a"(xcr0_lo), "=d"(xcr0_hi) : "c"(0));
  if ((xcr0_lo & 0x6) != 0x6) return false;  // the system saves the YMM registers
  return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_AVX2);
#else
  return false;
#endif
}

namespace {

// Candidates p..n - len of hay[0..n); returns the first candidate not
// handled, which lies past n - len.
std::int64_t scan_window(const ScanPlan &plan, const unsigned char *hay, std::int64_t n, std::int64_t p,
                         ScanSink &sink, ScanPath path) {
  const std::int64_t last = n - plan.len;
  while (p <= last) {
    std::int64_t window_last = last;
    if (path != ScanPath::two_way) {
      p = path == ScanPath::avx2 ? tq_filter_avx2(plan, hay, n, p, sink) : filter_portable(plan, hay, n, p, sink);
      if (p > last) break;
      ++sink.handovers;
      window_last = std::min(last, p + kFallbackWindow - 1);
    }
    p = fallback(plan, hay, n, p, window_last, sink);
  }
  return p;
}

ScanPath resolve(ScanPath path) {
  if (path == ScanPath::best) path = tq_scan_avx2_available() ? ScanPath::avx2 : ScanPath::portable;
  if (path == ScanPath::avx2 && !tq_scan_avx2_available()) path = ScanPath::portable;
  return path;
}

}  // namespace

void tq_scan(const unsigned char *hay, std::int64_t n, const unsigned char *pat, const unsigned char *mask,
             std::int64_t len, std::int64_t start, ScanSink &sink, ScanPath path) {
  std::int64_t p = std::max<std::int64_t>(start, 0);
  const std::int64_t last = n - len;
  if (len < 1 || len > kMaxPattern || p > last) return;

  ScanPlan plan;
  tq_scan_plan(plan, pat, mask, len);
  if (plan.all_wild) {
    scan_all_wild(len, p, last, sink);
    return;
  }
  path = resolve(path);
  sink.ran = path;
  scan_window(plan, hay, n, p, sink, path);
}

int tq_scan_file(const PassSource &source, const unsigned char *pat, const unsigned char *mask, std::int64_t len,
                 std::int64_t start, ScanSink &sink, ScanPath path, PassMeter *meter) {
  std::int64_t p = std::max<std::int64_t>(start, 0);
  const std::int64_t n = source.len, last = n - len;
  if (len < 1 || len > kMaxPattern || p > last) return 0;

  ScanPlan plan;
  tq_scan_plan(plan, pat, mask, len);
  if (plan.all_wild) {
    scan_all_wild(len, p, last, sink);
    return 0;
  }
  path = resolve(path);
  sink.ran = path;
  bool zeros_match = true;  // a window of zeros matches: every compared byte is 00
  for (std::int64_t i = 0; i < len; ++i)
    if (plan.exact_mask[i] != 0 && pat[i] != 0) zeros_match = false;
  PassMeter own(last + 1 - p);
  if (meter == nullptr) meter = &own;
  const std::int64_t first = p;
  // Each stretch brings the len - 1 bytes after it, so that every candidate
  // inside it is decided there; the next stretch starts at the next candidate.
  StretchReader reader(source, len - 1);
  const std::int64_t base = sink.base;
  while (p <= last) {
    Stretch s = reader.read(p, len - 1, true);
    if (s.len == 0) break;
    if (s.hole && s.len < len) s = reader.read(p, len - 1, false);  // no window fits: only its edges
    if (s.len == 0) break;
    sink.base = base;
    if (s.hole) {
      // The candidates whose window lies wholly in the hole; those nearer its
      // end than len overlap what follows and are read.
      const std::int64_t inside_last = p + s.len - len;
      if (zeros_match) {
        const std::int64_t count = (inside_last - p) / len + 1;
        sink.add_every(p, len, count);
        p += count * len;
      } else {
        p = inside_last + 1;
      }
    } else {
      sink.base = base + p;
      p += scan_window(plan, s.bytes, s.len, 0, sink, path);
    }
    if (!meter->reached(std::min(p, last + 1) - first)) {
      sink.base = base;
      return kPassStopped;
    }
  }
  sink.base = base;
  return reader.finish();
}
