// Every scan path against a plain forward scan that compares byte by byte,
// on random and adversarial files and patterns.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "search/scan.h"
#include "support/read_methods.h"
#include "support/reference_scan.h"

namespace {

using Bytes = std::vector<unsigned char>;

using Result = tbtest::ScanResult;
using tbtest::reference_scan;

// Where two results first part.
std::string first_difference(const Result &a, const Result &b) {
  std::size_t i = 0;
  while (i < a.offsets.size() && i < b.offsets.size() && a.offsets[i] == b.offsets[i]) ++i;
  if (i == a.offsets.size() && i == b.offsets.size()) return "same offsets";
  auto at = [&](const Result &r) { return i < r.offsets.size() ? std::to_string(r.offsets[i]) : "none"; };
  return "offset #" + std::to_string(i) + ": " + at(a) + " vs " + at(b);
}

const ScanPath kPaths[] = {ScanPath::best, ScanPath::portable, ScanPath::avx2, ScanPath::two_way};

const char *path_name(ScanPath p) {
  switch (p) {
    case ScanPath::best: return "best";
    case ScanPath::portable: return "portable";
    case ScanPath::avx2: return "avx2";
    case ScanPath::two_way: return "two_way";
  }
  return "?";
}

struct Outcome {
  Result result;
  std::int64_t handovers;
  std::int64_t counted;
  ScanPath ran;
};

// Whether the processor has AVX2, asked independently of the scan's own test.
bool processor_has_avx2() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

// The path a scan must take when `asked` for one: AVX2 wherever the processor
// has it, the portable filter in its place elsewhere; none when no candidate
// is compared.
ScanPath expected_path(ScanPath asked, const Bytes &hay, const Bytes &mask, std::int64_t start) {
  const bool compares = std::find(mask.begin(), mask.end(), 0xFF) != mask.end();
  const std::int64_t last = static_cast<std::int64_t>(hay.size()) - static_cast<std::int64_t>(mask.size());
  const bool candidates = std::max<std::int64_t>(start, 0) <= last;
  if (!compares || !candidates) return ScanPath::best;
  if (asked == ScanPath::best || asked == ScanPath::avx2) return processor_has_avx2() ? ScanPath::avx2 : ScanPath::portable;
  return asked;
}

// The scan over hay in memory, or, with a file, over the same bytes read
// from it stretch by stretch.
Outcome run_scan(const Bytes &hay, const Bytes &pat, const Bytes &mask, std::int64_t start, std::int64_t capacity,
                 ScanPath path, const tbtest::MemFile *file = nullptr) {
  std::vector<std::int64_t> offsets(static_cast<std::size_t>(capacity) + 1, -1);
  ScanSink sink{offsets.data(), capacity};
  if (file != nullptr)
    tq_scan_file(tq_fd_source(file->fd(), file->len()), pat.data(), mask.data(), static_cast<std::int64_t>(pat.size()),
                 start, sink, path);
  else
    tq_scan(hay.empty() ? nullptr : hay.data(), static_cast<std::int64_t>(hay.size()), pat.data(), mask.data(),
            static_cast<std::int64_t>(pat.size()), start, sink, path);
  EXPECT_EQ(offsets[static_cast<std::size_t>(capacity)], -1) << "wrote past the capacity";
  offsets.resize(static_cast<std::size_t>(sink.stored));
  return {{offsets, sink.total}, sink.handovers, sink.counted, sink.ran};
}

// Stretch sizes for the file runs, taken in turn: shorter than most
// patterns, a few vector blocks, and a good part of a small file; at least a
// sixteenth of the file, so that a run takes a few dozen reads at most.
std::int64_t next_chunk(std::size_t file_size) {
  static const std::int64_t chunks[] = {3, 61, 700};
  static std::size_t turn = 0;
  return std::max(chunks[turn++ % 3], static_cast<std::int64_t>(file_size / 16));
}

struct Tally {
  std::int64_t handovers = 0;
  std::int64_t counted = 0;
};

// Checks every path, in memory and from a file read in stretches,
// against the reference; sums how often the filters handed over to the
// fallback and how many matches were counted without being stored.
Tally check_all_paths(const Bytes &hay, const Bytes &pat, const Bytes &mask, std::int64_t start,
                      std::int64_t capacity = 10000, bool from_files = true) {
  Result want = reference_scan(hay, pat, mask, start, capacity);
  Tally tally;
  std::optional<tbtest::MemFile> file;
  if (from_files) file.emplace(hay);
  const std::int64_t chunk = next_chunk(hay.size());
  for (ScanPath path : kPaths) {
    for (int read = 0; read < (from_files ? 2 : 1); ++read) {
      std::string how = "in memory";
      Outcome got;
      if (read == 0) {
        got = run_scan(hay, pat, mask, start, capacity, path);
      } else {
        tbtest::TuningScope scope(tbtest::small_tuning(ReadMethod::automatic, chunk));
        got = run_scan(hay, pat, mask, start, capacity, path, &*file);
        how = "read in stretches of " + std::to_string(chunk);
      }
      EXPECT_EQ(got.result, want) << "path " << path_name(path) << ", " << how << ", file " << hay.size()
                                  << " bytes, pattern " << pat.size() << " bytes, start " << start << "; "
                                  << first_difference(got.result, want);
      if (got.result != want) return tally;
      ScanPath should = expected_path(path, hay, mask, start);
      EXPECT_EQ(got.ran, should) << "asked for " << path_name(path) << ", ran " << path_name(got.ran) << ", expected "
                                 << path_name(should) << ", " << how;
      if (got.ran != should) return tally;
      tally.handovers += got.handovers;
      tally.counted += got.counted;
    }
  }
  return tally;
}

Bytes exact_mask(std::size_t n) { return Bytes(n, 0xFF); }

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// Says which path each request ran on this machine; asking for AVX2 on a
// processor that has it must run AVX2, not quietly the portable filter.
TEST(ScanDifferential, EachRequestRunsThePathItNames) {
  EXPECT_EQ(tq_scan_avx2_available(), processor_has_avx2());
  const Bytes hay = text("xxabcxxabc"), pat = text("abc");
  std::string report;
  for (ScanPath asked : kPaths) {
    Outcome got = run_scan(hay, pat, exact_mask(3), 0, 10, asked);
    EXPECT_EQ(got.ran, expected_path(asked, hay, exact_mask(3), 0)) << "asked for " << path_name(asked);
    report += std::string(report.empty() ? "" : ", ") + path_name(asked) + " ran " + path_name(got.ran);
  }
  if (processor_has_avx2()) {
    EXPECT_EQ(run_scan(hay, pat, exact_mask(3), 0, 10, ScanPath::avx2).ran, ScanPath::avx2)
        << "the processor has AVX2 but the AVX2 path did not run";
  }
  report += processor_has_avx2() ? " (processor has AVX2)" : " (no AVX2 here: the portable filter stands in)";
  RecordProperty("scan_paths", report);
  std::printf("scan paths: %s\n", report.c_str());
}

TEST(ScanDifferential, HandPickedCases) {
  struct Case {
    Bytes hay, pat, mask;
    std::int64_t start;
  };
  Bytes zeros(5000, 0), ones(5000, 1);
  Bytes zero_tail = zeros;
  zero_tail.back() = 1;
  Bytes long_zero_pat(300, 0);
  long_zero_pat.back() = 1;
  std::vector<Case> cases = {
      {text("aaaa"), text("aa"), exact_mask(2), 0},
      {text("aaaaa"), text("aa"), exact_mask(2), 1},
      {text("xAyA"), {0, 'A'}, {0, 0xFF}, 0},
      {text("xAyA"), {'A', 0}, {0xFF, 0}, 0},
      {text("abcabcabcab"), text("abcab"), exact_mask(5), 0},
      {text("abcabcabcab"), text("cab"), exact_mask(3), -100},
      {text("needle at the end: needle"), text("needle"), exact_mask(6), 0},
      {text("needle"), text("needle"), exact_mask(6), 0},
      {text("needle"), text("needle"), exact_mask(6), 1},
      {text("needl"), text("needle"), exact_mask(6), 0},
      {text("xneedle"), text("needle"), exact_mask(6), 1},
      {text("xneedle"), text("needle"), exact_mask(6), 2},
      {text("abc"), text("c"), exact_mask(1), 2},
      {text("abc"), text("c"), exact_mask(1), 3},
      {text("abc"), text("c"), exact_mask(1), 1LL << 62},
      {zeros, {0}, exact_mask(1), 0},
      {zeros, {0, 0, 0}, exact_mask(3), 7},
      {zeros, {0, 1}, exact_mask(2), 0},
      {zero_tail, {0, 1}, exact_mask(2), 0},
      {zero_tail, long_zero_pat, exact_mask(300), 0},
      {zero_tail, long_zero_pat, exact_mask(300), 4701},
      {zero_tail, long_zero_pat, exact_mask(300), 4700},
      {ones, {1, 0, 1}, {0xFF, 0x00, 0xFF}, 0},
      {ones, {1, 9, 9, 1}, {0xFF, 0x01, 0x7F, 0xFF}, 3},
      {zeros, {0, 0, 0, 0}, {0, 0, 0, 0}, 0},
      {zeros, {7, 7, 7}, {0, 0, 0}, 4998},
      {zeros, {7, 7, 7}, {0, 0, 0}, 4997},
      {text("ab"), {7, 7, 7}, {0, 0, 0}, 0},
  };
  for (const auto &c : cases) check_all_paths(c.hay, c.pat, c.mask, c.start);
}

TEST(ScanDifferential, StoresOnlyTheFirstOffsetsButCountsAll) {
  Bytes zeros(3000, 0);
  for (std::int64_t capacity : {0, 1, 5, 100}) {
    check_all_paths(zeros, {0, 0}, exact_mask(2), 0, capacity);
    check_all_paths(zeros, {0, 0}, {0, 0}, 1, capacity);
    check_all_paths(zeros, {0, 5, 0}, {0xFF, 0, 0xFF}, 1, capacity);
  }
}

// One byte, or two different ones, are counted in bulk once the table is
// full: on every path, from every start, with the table filling anywhere.
TEST(ScanDifferential, CountsPastAFullTable) {
  std::mt19937_64 rng(31337);
  Tally tally;
  for (int round = 0; round < 40; ++round) {
    Bytes hay(static_cast<std::size_t>(rng() % 6000));
    const unsigned alphabet = round % 2 ? 2 : 5;
    for (auto &b : hay) b = static_cast<unsigned char>(rng() % alphabet);
    // Dense stretches where the filters hand over to the fallback.
    if (hay.size() > 3000) std::fill(hay.begin() + 1000, hay.begin() + 3000, 1);
    const Bytes pats[] = {{1}, {0}, {1, 0}, {0, 1}, {1, 1}};
    for (const Bytes &pat : pats) {
      const std::int64_t capacity = static_cast<std::int64_t>(rng() % 50);
      const std::int64_t start = static_cast<std::int64_t>(rng() % 100);
      Tally t = check_all_paths(hay, pat, exact_mask(pat.size()), start, capacity);
      tally.counted += t.counted;
      if (HasFailure()) return;
    }
  }
  EXPECT_GT(tally.counted, 0) << "no match was ever counted in bulk";
}

// Random files over small and full alphabets, with patterns cut from the file
// (so that they occur), random patterns, periodic ones, and wildcards placed
// first, last and inside.
TEST(ScanDifferential, RandomFilesAndPatterns) {
  std::mt19937_64 rng(20240611);
  auto uniform = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  const int alphabets[] = {1, 2, 3, 4, 16, 256};
  for (int round = 0; round < 1500; ++round) {
    int alphabet = alphabets[uniform(0, 5)];
    std::int64_t n = uniform(0, 1) ? uniform(0, 200) : uniform(0, 5000);
    Bytes hay(static_cast<std::size_t>(n));
    // Mostly one value now and then, for long runs.
    bool runs = uniform(0, 3) == 0;
    for (auto &b : hay) b = static_cast<unsigned char>(runs && uniform(0, 15) != 0 ? 0 : uniform(0, alphabet - 1));

    std::int64_t len = uniform(1, 3) == 1 ? uniform(1, 3) : uniform(1, uniform(0, 4) == 0 ? 300 : 40);
    Bytes pat(static_cast<std::size_t>(len));
    int kind = static_cast<int>(uniform(0, 2));
    if (kind == 0 && n >= len) {
      std::int64_t at = uniform(0, n - len);
      std::copy(hay.begin() + at, hay.begin() + at + len, pat.begin());
    } else if (kind == 1) {
      std::int64_t period = uniform(1, 4);
      for (std::int64_t i = 0; i < len; ++i) pat[i] = static_cast<unsigned char>(i < period ? uniform(0, alphabet - 1) : pat[i - period]);
    } else {
      for (auto &b : pat) b = static_cast<unsigned char>(uniform(0, alphabet - 1));
    }
    Bytes mask = exact_mask(static_cast<std::size_t>(len));
    if (uniform(0, 2) == 0) {
      for (auto &m : mask)
        if (uniform(0, 4) == 0) m = static_cast<unsigned char>(uniform(0, 1) ? 0x00 : uniform(0, 0xFE));
      if (uniform(0, 3) == 0) mask.front() = 0;
      if (uniform(0, 3) == 0) mask.back() = 0;
    }
    std::int64_t starts[] = {0, uniform(-3, 3), uniform(0, n + 2), n - len, n - len + 1};
    for (std::int64_t start : starts) {
      // Files for two of the starts keep the run short; the seams fall
      // elsewhere on every round anyway.
      check_all_paths(hay, pat, mask, start, 10000, start == starts[0] || start == starts[2]);
      if (HasFailure()) return;
    }
  }
}

// A file that ends where the mapping ends, right before a page that cannot
// be read: any load past the last byte faults instead of reading the next
// mapping's bytes unnoticed.
class GuardedBytes {
 public:
  explicit GuardedBytes(const Bytes &bytes) {
    const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    const std::size_t body = (bytes.size() + page - 1) / page * page;
    len_ = body + page;
    void *m = mmap(nullptr, len_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) return;
    base_ = static_cast<unsigned char *>(m);
    data_ = base_ + body - bytes.size();
    std::copy(bytes.begin(), bytes.end(), data_);
    if (mprotect(base_ + body, page, PROT_NONE) != 0 || mprotect(base_, body, PROT_READ) != 0) data_ = nullptr;
  }
  GuardedBytes(const GuardedBytes &) = delete;
  GuardedBytes &operator=(const GuardedBytes &) = delete;
  ~GuardedBytes() {
    if (base_ != nullptr) munmap(base_, len_);
  }
  const unsigned char *data() const { return data_; }

 private:
  unsigned char *base_ = nullptr;
  unsigned char *data_ = nullptr;
  std::size_t len_ = 0;
};

// Files of whole pages with matches that end on the last byte, scanned from
// starts around N - P, with short and long patterns on every path.
TEST(ScanDifferential, NeverReadsPastTheEndOfTheFile) {
  std::mt19937_64 rng(4096);
  for (std::size_t n : {std::size_t{4096}, std::size_t{8192}, std::size_t{4099}}) {
    for (int alphabet : {1, 2, 256}) {
      Bytes hay(n);
      for (auto &b : hay) b = static_cast<unsigned char>(rng() % static_cast<unsigned>(alphabet));
      GuardedBytes guarded(hay);
      ASSERT_NE(guarded.data(), nullptr);
      for (std::int64_t len : {1, 2, 4, 31, 32, 33, 63, 64, 65, 100, 4095, 4096}) {
        if (static_cast<std::size_t>(len) > n) continue;
        const std::int64_t last = static_cast<std::int64_t>(n) - len;
        Bytes pat(hay.end() - len, hay.end());
        for (int wild = 0; wild < 3; ++wild) {
          Bytes mask = exact_mask(static_cast<std::size_t>(len));
          if (wild == 1) mask.front() = 0;
          if (wild == 2 && len > 1) mask[static_cast<std::size_t>(len) / 2] = 0x80;
          for (std::int64_t start : {std::int64_t{0}, last - 70, last - 33, last - 32, last - 31, last - 1, last,
                                     last + 1}) {
            Result want = reference_scan(hay, pat, mask, start, 10000);
            ASSERT_GE(want.total, start <= last ? 1 : 0);
            for (ScanPath path : kPaths) {
              std::vector<std::int64_t> offsets(10000);
              ScanSink sink{offsets.data(), 10000};
              tq_scan(guarded.data(), static_cast<std::int64_t>(n), pat.data(), mask.data(), len, start, sink,
                      path);
              offsets.resize(static_cast<std::size_t>(sink.stored));
              ASSERT_EQ((Result{offsets, sink.total}), want)
                  << "path " << path_name(path) << ", file " << n << ", pattern " << len << ", start " << start;
            }
          }
        }
      }
    }
  }
}

// Candidates so dense that the filters give way to the fallback, which must
// then hand back without losing or repeating a match.
TEST(ScanDifferential, DenseCandidatesHandOverToTheFallback) {
  std::mt19937_64 rng(77);
  std::int64_t handovers = 0;
  for (int round = 0; round < 8; ++round) {
    Bytes hay(std::size_t{1} << 18);
    for (auto &b : hay) b = static_cast<unsigned char>(rng() % 2);
    // A stretch of one value in the middle, then random again.
    std::fill(hay.begin() + 40000, hay.begin() + 60000, 0);
    Bytes pat(static_cast<std::size_t>(round < 4 ? 3 + round : 10 + round * 5));
    for (auto &b : pat) b = static_cast<unsigned char>(rng() % 2);
    Bytes mask = exact_mask(pat.size());
    if (round % 2) mask[2] = 0;
    handovers += check_all_paths(hay, pat, mask, static_cast<std::int64_t>(rng() % 100), 1 << 20).handovers;
    Bytes zeros_one(pat.size(), 0);
    zeros_one.back() = 1;
    handovers += check_all_paths(hay, zeros_one, mask, 0, 1 << 20).handovers;
  }
  EXPECT_GT(handovers, 0) << "no input was dense enough to reach the fallback from a filter";
}

}  // namespace
