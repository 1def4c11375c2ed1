// Comparison and entropy profile against their peers on files in the page
// cache.
//   analysis_bench make-pair A B          write two 1 GiB files, 2000 differences
//   analysis_bench compare A B            tb_compare vs cmp -l vs memcmp floor
//   analysis_bench compare-engine RUNS A B      open + tb_compare + every field: median seconds
//   analysis_bench compare-floor RUNS A B map|pread
//                                         memcmp over fresh mappings, or over two
//                                         reused 512 KiB pread buffers
//   analysis_bench entropy BIG SAMPLE     tb_entropy_json on BIG vs ent on SAMPLE
//   analysis_bench entropy-engine RUNS FILE
//                                         tb_open + tb_entropy_json
//   analysis_bench entropy-floor RUNS FILE map|pread
//                                         the profile's 16 MiB counted into a byte
//                                         histogram, over a fresh mapping or
//                                         through a reused 256 KiB pread buffer
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tbhex.h"

namespace {

// Odd, so the sorted times have a true middle one; the runs of cmp and ent pass 5 instead.
constexpr int kRepeats = 7;

// Reads a steady clock on both sides of the call, so a change of the wall time can't distort a
// figure. Everything f does counts, including what its destructors release before it returns.
double seconds_of(const std::function<void()> &f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Times each run on its own and sorts, so one slow run, such as the first, doesn't move the result
// as it would a mean. With 7 runs it returns t[3]; with an even count such as 4 it returns t[2],
// the upper of the two middle ones. It needs at least one repeat.
double median_seconds(const std::function<void()> &f, int repeats = kRepeats) {
  std::vector<double> t;
  for (int i = 0; i < repeats; ++i) t.push_back(seconds_of(f));
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "analysis_bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs a peer with its output going to a pipe that is read to the end.
std::size_t run_peer(const std::string &cmd) {
  // Only standard output comes through the pipe; the peer's error output goes wherever this
  // program's does.
  FILE *p = popen(cmd.c_str(), "r");
  if (p == nullptr) die("cannot run " + cmd);
  static char buf[1 << 16];
  std::size_t total = 0, n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) total += n;
  // Waits for the peer to exit, so its whole life falls in the measured time. The status isn't
  // looked at: cmp exits with 1 just because the files differ.
  pclose(p);
  return total;
}

// A read-only private mapping of a whole file, unmapped at the end of its scope. Built inside a
// timed function, it charges each run for the mapping, the page faults and the unmapping.
struct FileMap {
  explicit FileMap(const char *path) {
    int fd = open(path, O_RDONLY);
    if (fd < 0) die(std::string("cannot open ") + path);
    struct stat st {};
    fstat(fd, &st);
    len = static_cast<std::size_t>(st.st_size);
    addr = static_cast<const unsigned char *>(mmap(nullptr, len, PROT_READ, MAP_PRIVATE, fd, 0));
    // The mapping stays valid after its descriptor is closed, so only addr and len need to be
    // kept.
    close(fd);
    // An empty file ends here too, since mmap refuses a length of 0.
    if (addr == MAP_FAILED) die(std::string("cannot map ") + path);
  }
  ~FileMap() { munmap(const_cast<unsigned char *>(addr), len); }
  const unsigned char *addr;
  std::size_t len;
};

void write_all(const char *path, const std::vector<unsigned char> &b) {
  FILE *f = std::fopen(path, "wb");
  // The tests run in order and stop at the first failure. fclose is tested as well because
  // buffered bytes may reach the file only then, and a full disk can show up that late.
  if (f == nullptr || std::fwrite(b.data(), 1, b.size(), f) != b.size() || std::fclose(f) != 0)
    die(std::string("cannot write ") + path);
}

int make_pair(const char *a, const char *b) {
  std::vector<unsigned char> bytes(std::size_t{1} << 30);
  // The fixed seed gives the same pair on each run, so figures from different runs compare the
  // same data.
  std::mt19937_64 rng(42);
  // The size, 2^30, is a multiple of 8, so the last 8-byte copy ends exactly at the end of the
  // vector.
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t w = rng();
    std::memcpy(&bytes[i], &w, 8);
  }
  write_all(a, bytes);
  // XOR with a nonzero value always changes the byte. An offset drawn twice gets its old value
  // back, so 2000 is the upper limit of differing bytes.
  for (int i = 0; i < 2000; ++i) bytes[rng() % bytes.size()] ^= 0xa5;
  write_all(b, bytes);
  return 0;
}

// The ratio is base over s, so above 1 means faster than the peer: 2 s against a base of 5 s
// prints 2.50x, and the peer's own row prints 1.00x.
void print_row(const char *what, double s, double base, const char *target) {
  std::printf("%-44s %9.4f %9.2fx  %s\n", what, s, base / s, target);
}

int compare(const char *a, const char *b) {
  int runs = 0;
  std::size_t hex_chars = 0;
  // Opening and closing are inside the timed function, so each repeat starts from a newly opened
  // file and pays for that as the peer does.
  double engine = median_seconds([&] {
    if (tb_open(a) != 0 || tb_compare(b) != 0) die(tb_last_error());
    runs = tb_compare_count();
    for (int i = 0; i < runs; ++i) {
      hex_chars += std::strlen(tb_compare_field(i, "offset"));
      hex_chars += std::strlen(tb_compare_field(i, "this_hex"));
      hex_chars += std::strlen(tb_compare_field(i, "other_hex"));
    }
    tb_close();
  });
  std::size_t cmp_bytes = 0;
  std::string cmd = std::string("cmp -l '") + a + "' '" + b + "'";
  double peer = median_seconds([&] { cmp_bytes = run_peer(cmd); }, 5);
  std::size_t unequal = 0;
  double floor = median_seconds([&] {
    FileMap x(a), y(b);
    // memcmp stops at the first difference; one call per block keeps it going.
    constexpr std::size_t kBlock = 1 << 16;
    // Compares 64 KiB at a time and adds 1 per differing block, however many bytes differ in it.
    // The last block is cut to what is left: 100000 bytes make blocks of 65536 and 34464. Only
    // x.len bounds the loop, so B must be at least as long as A.
    for (std::size_t off = 0; off < x.len; off += kBlock)
      unequal += std::memcmp(x.addr + off, y.addr + off, std::min(kBlock, x.len - off)) != 0;
  });
  std::printf("compare: %d runs, cmp -l wrote %zu bytes\n", runs, cmp_bytes);
  std::printf("%-44s %9s %10s  %s\n", "what", "seconds", "vs cmp", "target");
  print_row("tb_open + tb_compare + every field", engine, peer, ">= 2.5x faster than cmp -l");
  print_row("cmp -l (to a pipe)", peer, peer, "peer");
  print_row("memcmp over fresh mappings (floor)", floor, peer, "floor");
  std::printf("tb_compare / floor: %.2f\n", engine / floor);
  return 0;
}

int compare_engine(int repeats, const char *a, const char *b) {
  int runs = 0;
  double t = median_seconds(
      [&] {
        if (tb_open(a) != 0 || tb_compare(b) != 0) die(tb_last_error());
        runs = tb_compare_count();
        std::size_t chars = 0;
        for (int i = 0; i < runs; ++i) {
          chars += std::strlen(tb_compare_field(i, "offset"));
          chars += std::strlen(tb_compare_field(i, "this_hex"));
          chars += std::strlen(tb_compare_field(i, "other_hex"));
        }
        // Testing chars also gives the strlen calls a visible use, so they can't be dropped as
        // work without effect.
        if (chars == 0 && runs > 0) die("empty fields");
        tb_close();
      },
      repeats);
  std::printf("%.4f runs %d\n", t, runs);
  return 0;
}

int compare_floor(int repeats, const char *a, const char *b, bool through_pread) {
  constexpr std::size_t kBlock = 1 << 16, kBuffer = std::size_t{512} << 10;
  std::size_t unequal = 0;
  double t = median_seconds(
      [&] {
        // Cleared in each run, so the printed count is that of the last run and not a sum over the
        // repeats.
        unequal = 0;
        if (!through_pread) {
          FileMap x(a), y(b);
          // memcmp stops at the first difference; one call per block keeps it going.
          for (std::size_t off = 0; off < x.len; off += kBlock)
            unequal += std::memcmp(x.addr + off, y.addr + off, std::min(kBlock, x.len - off)) != 0;
          return;
        }
        // Page-aligned: pread into a destination off a cache line runs several times slower.
        static auto *bx = static_cast<unsigned char *>(std::aligned_alloc(4096, kBuffer));
        // Static, so both buffers are allocated in the first run only and later runs reuse memory
        // already faulted in. aligned_alloc needs a size that is a multiple of the alignment; 512
        // KiB is 128 times 4096.
        static auto *by = static_cast<unsigned char *>(std::aligned_alloc(4096, kBuffer));
        int fx = open(a, O_RDONLY), fy = open(b, O_RDONLY);
        if (fx < 0 || fy < 0) die("cannot open the pair");
        for (off_t off = 0;; off += kBuffer) {
          // Only the length both reads returned is compared, so unequal tails are cut to the
          // shorter. A result of 0 or -1 on either side ends the loop before n is used.
          ssize_t nx = pread(fx, bx, kBuffer, off), ny = pread(fy, by, kBuffer, off);
          std::size_t n = static_cast<std::size_t>(std::min(nx, ny));
          if (nx <= 0 || ny <= 0) break;
          for (std::size_t i = 0; i < n; i += kBlock)
            unequal += std::memcmp(bx + i, by + i, std::min(kBlock, n - i)) != 0;
        }
        close(fx);
        close(fy);
      },
      repeats);
  std::printf("%.4f unequal-blocks %zu\n", t, unequal);
  return 0;
}

int entropy(const char *big, const char *sample) {
  std::string text;
  // Each repeat maps the file anew, so the time includes first touches of the mapping. It isn't a
  // cold disk figure, as the page cache stays filled between repeats.
  double cold = median_seconds([&] {
    if (tb_open(big) != 0) die(tb_last_error());
    text = tb_entropy_json();
    tb_close();
  });
  if (tb_open(big) != 0) die(tb_last_error());
  // An untimed first call touches the pages, so the repeats below measure the calculation without
  // those faults.
  tb_entropy_json();
  double warm = median_seconds([&] { text = tb_entropy_json(); });
  tb_close();
  std::string cmd = std::string("ent '") + sample + "'";
  double peer = median_seconds([&] { run_peer(cmd); }, 5);
  // The 16 MiB both sides are taken to process, used for every GB/s figure: 0.005 s gives 16777216
  // / 0.005 / 1e9 = 3.36. The ratio to ent holds only if SAMPLE has this size.
  const double sampled = 16777216.0;
  std::printf("entropy: %s\n", text.c_str());
  std::printf("%-44s %9s %8s %10s  %s\n", "what", "seconds", "GB/s", "vs ent", "target");
  std::printf("%-44s %9.4f %8.2f %9.1fx  %s\n", "tb_open + tb_entropy_json (1 GiB file)", cold, sampled / cold / 1e9,
              peer / cold, ">= 3 GB/s, >= 20x faster than ent");
  std::printf("%-44s %9.4f %8.2f %9.1fx\n", "tb_entropy_json, mapping already touched", warm,
              sampled / warm / 1e9, peer / warm);
  std::printf("%-44s %9.4f %8.2f %9.1fx  %s\n", "ent (16 MiB, to a pipe)", peer, sampled / peer / 1e9, 1.0,
              "peer");
  return 0;
}

int entropy_engine(int repeats, const char *path) {
  std::string text;
  double t = median_seconds(
      [&] {
        if (tb_open(path) != 0) die(tb_last_error());
        // The string keeps its own copy, so the text can still be printed after tb_close.
        text = tb_entropy_json();
        if (text.empty()) die(tb_last_error());
        tb_close();
      },
      repeats);
  std::printf("%.4f %s\n", t, text.c_str());
  return 0;
}

// Eight tables, one per byte of a word: the plainest fast count.
void count_bytes(const unsigned char *p, std::size_t n, std::uint64_t *counts) {
  // Equal neighbouring bytes, as in a run of zeros, go to different tables, so an increment
  // needn't wait for the one just before it. 32 bits are enough here: 16 MiB puts at most 2097152
  // in one counter.
  std::uint32_t t[8][256] = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w;
    std::memcpy(&w, p + i, 8);
    for (int k = 0; k < 8; ++k) ++t[k][(w >> (8 * k)) & 0xff];
  }
  // Takes the up to 7 bytes left after the whole words; for n = 19 that is 3. Any table will do,
  // since all eight are summed.
  for (; i < n; ++i) ++t[0][p[i]];
  // Adds to counts without clearing it, which lets a caller count a file in several pieces.
  for (int v = 0; v < 256; ++v)
    for (int k = 0; k < 8; ++k) counts[v] += t[k][v];
}

int entropy_floor(int repeats, const char *path, bool through_pread) {
  constexpr std::size_t kSample = std::size_t{16} << 20, kBuffer = std::size_t{256} << 10;
  std::uint64_t counts[256] = {};
  double t = median_seconds(
      [&] {
        if (!through_pread) {
          FileMap m(path);
          count_bytes(m.addr, std::min(kSample, m.len), counts);
          return;
        }
        static auto *buffer = static_cast<unsigned char *>(std::aligned_alloc(4096, kBuffer));
        int fd = open(path, O_RDONLY);
        if (fd < 0) die(std::string("cannot open ") + path);
        // At most 64 reads of 256 KiB make up the 16 MiB; a shorter file ends the loop at the
        // first read that returns nothing.
        for (off_t off = 0; off < static_cast<off_t>(kSample); off += kBuffer) {
          ssize_t got = pread(fd, buffer, kBuffer, off);
          if (got <= 0) break;
          count_bytes(buffer, static_cast<std::size_t>(got), counts);
        }
        close(fd);
      },
      repeats);
  // Printing one counter keeps the counting from being removed as unused.
  std::printf("%.4f zeros %llu\n", t, static_cast<unsigned long long>(counts[0]));
  return 0;
}

}  // namespace

// A mode is taken only with its exact number of arguments; anything else falls through to the
// usage text and status 2, while a failed run exits with 1 through die. In the two floor modes any
// last word other than pread selects the mapping. RUNS must be at least 1, as median_seconds needs
// a sample.
int main(int argc, char **argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "make-pair" && argc == 4) return make_pair(argv[2], argv[3]);
  if (mode == "compare" && argc == 4) return compare(argv[2], argv[3]);
  if (mode == "entropy" && argc == 4) return entropy(argv[2], argv[3]);
  if (mode == "compare-engine" && argc == 5) return compare_engine(std::atoi(argv[2]), argv[3], argv[4]);
  if (mode == "compare-floor" && argc == 6)
    return compare_floor(std::atoi(argv[2]), argv[3], argv[4], std::strcmp(argv[5], "pread") == 0);
  if (mode == "entropy-engine" && argc == 4) return entropy_engine(std::atoi(argv[2]), argv[3]);
  if (mode == "entropy-floor" && argc == 5)
    return entropy_floor(std::atoi(argv[2]), argv[3], std::strcmp(argv[4], "pread") == 0);
  std::fprintf(stderr, "usage: analysis_bench make-pair|compare A B | entropy BIG SAMPLE\n");
  return 2;
}
