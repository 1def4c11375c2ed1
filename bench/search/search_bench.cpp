// Timing of the search engine and of its floors, each the median of several runs
// (the peers are timed by bench_files time).
//   search_bench engine RUNS FILE MODE PATTERN [START]   open plus search
// The engine is reached through its exported functions only, as a host reaches it.
// The engine's close and the other mappings' unmapping are not timed.
//   search_bench floor RUNS FILE        one pass over a fresh private mapping
//   search_bench pread-floor RUNS FILE  one pass through a reused 512 KiB pread buffer
//   search_bench count-floor RUNS FILE HEXBYTE map|pread
//                                       counting one byte value, AVX2, over a
//                                       fresh mapping or through that buffer
//   search_bench memmem RUNS FILE HEX   glibc memmem over a fresh private mapping
// Prints the median seconds, then what was found.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <immintrin.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "tbhex.h"

namespace {

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct FreshMapping {
  const unsigned char *data = nullptr;
  std::size_t len = 0;
  explicit FreshMapping(const char *path) {
    int fd = open(path, O_RDONLY);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
      std::perror(path);
      std::exit(1);
    }
    len = static_cast<std::size_t>(st.st_size);
    void *p = mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0);
    close(fd);
    if (p == MAP_FAILED) {
      std::perror("mmap");
      std::exit(1);
    }
    data = static_cast<const unsigned char *>(p);
  }
  ~FreshMapping() { munmap(const_cast<unsigned char *>(data), len); }
};

int engine(int runs, char **argv, int argc) {
  const char *path = argv[0], *mode = argv[1], *pattern = argv[2];
  std::int64_t start = argc > 3 ? std::strtoll(argv[3], nullptr, 0) : 0;
  std::vector<double> t;
  long long stored = 0, total = 0;
  for (int r = 0; r < runs; ++r) {
    double t0 = now();
    if (tb_open(path) != 0 || tb_search(mode, pattern, start) != 0) {
      std::fprintf(stderr, "engine: %s\n", tb_last_error());
      return 1;
    }
    t.push_back(now() - t0);
    stored = tb_search_count();
    total = tb_search_total();
    tb_close();
  }
  std::printf("%.4f stored %lld total %lld\n", median(t), stored, total);
  return 0;
}

int floor_pass(int runs, const char *path) {
  std::vector<double> t;
  std::uint64_t sum = 0;
  for (int r = 0; r < runs; ++r) {
    double t0 = now();
    FreshMapping m(path);
    // Two 16-byte loads per step: SSE2 is in every x86-64, and the pass is
    // bound by page faults and memory, not by the width of the loads.
    __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
    std::size_t i = 0;
    for (; i + 32 <= m.len; i += 32) {
      a = _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(m.data + i)));
      b = _mm_xor_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i *>(m.data + i + 16)));
    }
    std::uint64_t tail = 0;
    for (; i < m.len; ++i) tail += m.data[i];
    sum += static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_xor_si128(a, b))) ^ tail;
    t.push_back(now() - t0);  // the unmapping is left out, as for the engine's close
  }
  std::printf("%.4f checksum %llx\n", median(t), static_cast<unsigned long long>(sum));
  return 0;
}

// A fresh descriptor, read 512 KiB at a time into one buffer, each piece
// handed to `consume`.
template <typename F>
void pread_pass(const char *path, F consume) {
  constexpr std::size_t kBuffer = std::size_t{512} << 10;
  static unsigned char *buffer = static_cast<unsigned char *>(std::aligned_alloc(4096, kBuffer));
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    std::perror(path);
    std::exit(1);
  }
  for (off_t off = 0;; off += kBuffer) {
    ssize_t got = pread(fd, buffer, kBuffer, off);
    if (got <= 0) break;
    consume(buffer, static_cast<std::size_t>(got));
  }
  close(fd);
}

std::uint64_t xor_pass(const unsigned char *p, std::size_t n) {
  __m128i a = _mm_setzero_si128(), b = _mm_setzero_si128();
  std::size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a = _mm_xor_si128(a, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i)));
    b = _mm_xor_si128(b, _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i + 16)));
  }
  std::uint64_t tail = 0;
  for (; i < n; ++i) tail += p[i];
  return static_cast<std::uint64_t>(_mm_cvtsi128_si64(_mm_xor_si128(a, b))) ^ tail;
}

int pread_floor(int runs, const char *path) {
  std::vector<double> t;
  std::uint64_t sum = 0;
  for (int r = 0; r < runs; ++r) {
    double t0 = now();
    pread_pass(path, [&](const unsigned char *p, std::size_t n) { sum ^= xor_pass(p, n); });
    t.push_back(now() - t0);
  }
  std::printf("%.4f checksum %llx\n", median(t), static_cast<unsigned long long>(sum));
  return 0;
}

__attribute__((target("avx2,popcnt"))) std::int64_t count_byte(const unsigned char *p, std::size_t n,
                                                                 unsigned char b) {
  const __m256i want = _mm256_set1_epi8(static_cast<char>(b));
  std::int64_t count = 0;
  std::size_t i = 0;
  for (; i + 64 <= n; i += 64) {
    std::uint32_t lo = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i)), want)));
    std::uint32_t hi = static_cast<std::uint32_t>(_mm256_movemask_epi8(
        _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i + 32)), want)));
    count += __builtin_popcountll(lo | static_cast<std::uint64_t>(hi) << 32);
  }
  for (; i < n; ++i) count += p[i] == b;
  return count;
}

int count_floor(int runs, const char *path, const char *hex, bool through_pread) {
  const unsigned char b = static_cast<unsigned char>(std::strtoul(hex, nullptr, 16));
  std::vector<double> t;
  std::int64_t total = 0;
  for (int r = 0; r < runs; ++r) {
    total = 0;
    double t0 = now();
    if (through_pread) {
      pread_pass(path, [&](const unsigned char *p, std::size_t n) { total += count_byte(p, n, b); });
    } else {
      FreshMapping m(path);
      total = count_byte(m.data, m.len, b);
    }
    t.push_back(now() - t0);
  }
  std::printf("%.4f total %lld\n", median(t), static_cast<long long>(total));
  return 0;
}

// The peer's needle: pairs of hex digits, blanks between them ignored.
bool parse_needle(const char *hex, std::string &needle) {
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int high = -1;
  for (const char *p = hex; *p != '\0'; ++p) {
    if (*p == ' ' || *p == '\n' || *p == '\t') continue;
    int v = digit(*p);
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      needle.push_back(static_cast<char>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0 && !needle.empty();
}

int memmem_pass(int runs, const char *path, const char *hex) {
  std::string needle;
  if (!parse_needle(hex, needle)) {
    std::fprintf(stderr, "memmem: bad hex needle\n");
    return 1;
  }
  const std::size_t n = needle.size();
  std::vector<double> t;
  long long total = 0;
  for (int r = 0; r < runs; ++r) {
    double t0 = now();
    FreshMapping m(path);
    total = 0;
    const unsigned char *p = m.data, *end = m.data + m.len;
    while (const void *hit = memmem(p, static_cast<std::size_t>(end - p), needle.data(), n)) {
      ++total;
      p = static_cast<const unsigned char *>(hit) + n;
    }
    t.push_back(now() - t0);  // before the unmapping
  }
  std::printf("%.4f total %lld\n", median(t), total);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: search_bench engine|floor|pread-floor|count-floor|memmem RUNS ...\n");
    return 2;
  }
  std::string what = argv[1];
  int runs = std::atoi(argv[2]);
  if (what == "engine" && argc >= 6) return engine(runs, argv + 3, argc - 3);
  if (what == "floor") return floor_pass(runs, argv[3]);
  if (what == "pread-floor") return pread_floor(runs, argv[3]);
  if (what == "count-floor" && argc >= 6) return count_floor(runs, argv[3], argv[4], std::strcmp(argv[5], "pread") == 0);
  if (what == "memmem" && argc >= 5) return memmem_pass(runs, argv[3], argv[4]);
  std::fprintf(stderr, "search_bench: bad arguments\n");
  return 2;
}
