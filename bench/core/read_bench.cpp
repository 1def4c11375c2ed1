// tb_read over a whole file in 1 MiB calls against memcpy from a mapping of
// the same file, both from a fresh mapping (page faults included) and again
// over the mapping already faulted in; then the same read with 1000 edits
// staged. Prints "name value" lines for run.sh.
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
#include <random>
#include <string>
#include <vector>

#include "tbhex.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::int64_t kChunk = 1 << 20;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

[[noreturn]] void die(const char *what) {
  std::fprintf(stderr, "%s: %s\n", what, tb_last_error());
  std::exit(1);
}

// Every byte of the logical file through tb_read; returns a byte of each
// chunk summed, so that no copy can be left out.
unsigned engine_pass(std::vector<unsigned char> &buf) {
  unsigned sum = 0;
  for (std::int64_t at = 0;; at += kChunk) {
    std::int64_t n = tb_read(at, buf.data(), kChunk);
    if (n < 0) die("tb_read");
    if (n == 0) break;
    sum += buf[static_cast<std::size_t>(n - 1)];
  }
  return sum;
}

unsigned memcpy_pass(const unsigned char *map, std::int64_t size, std::vector<unsigned char> &buf) {
  unsigned sum = 0;
  for (std::int64_t at = 0; at < size; at += kChunk) {
    std::int64_t n = std::min(kChunk, size - at);
    std::memcpy(buf.data(), map + at, static_cast<std::size_t>(n));
    sum += buf[static_cast<std::size_t>(n - 1)];
  }
  return sum;
}

// The mapping a host would make itself: private, read-only, like the engine's.
const unsigned char *map_file(const char *path, std::int64_t &size) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) {
    std::perror(path);
    std::exit(1);
  }
  size = st.st_size;
  void *p = mmap(nullptr, static_cast<std::size_t>(size), PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (p == MAP_FAILED) {
    std::perror("mmap");
    std::exit(1);
  }
  return static_cast<const unsigned char *>(p);
}

void stage_edits(std::int64_t size) {
  std::mt19937_64 rng(99);
  const std::int64_t step = size / 1000;
  for (int i = 0; i < 1000; ++i) {
    std::int64_t at = i * step + static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(step));
    int rc = i % 3 == 0 ? tb_write("de ad be ef", at) : i % 3 == 1 ? tb_insert("01 02 03", at) : tb_delete(at, 5);
    if (rc != 0) die("staging");
  }
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_bench FILE RUNS\n");
    return 2;
  }
  const char *file = argv[1];
  const int runs = std::max(1, std::atoi(argv[2]));
  std::vector<unsigned char> buf(kChunk);
  std::vector<double> read_cold, copy_cold, read_warm, copy_warm, read_edited;
  unsigned sink = 0;
  for (int r = 0; r < runs; ++r) {
    // Fresh mappings: each side faults the whole file in once, then copies again.
    auto t0 = Clock::now();
    if (tb_open(file) != 0) die("tb_open");
    sink += engine_pass(buf);
    read_cold.push_back(seconds_since(t0));
    t0 = Clock::now();
    sink += engine_pass(buf);
    read_warm.push_back(seconds_since(t0));
    tb_close();

    t0 = Clock::now();
    std::int64_t size = 0;
    const unsigned char *map = map_file(file, size);
    sink += memcpy_pass(map, size, buf);
    copy_cold.push_back(seconds_since(t0));
    t0 = Clock::now();
    sink += memcpy_pass(map, size, buf);
    copy_warm.push_back(seconds_since(t0));
    munmap(const_cast<unsigned char *>(map), static_cast<std::size_t>(size));

    if (tb_open_rw(file) != 0) die("tb_open_rw");
    stage_edits(tb_file_size());
    sink += engine_pass(buf);  // builds the pieces and faults the mapping in
    t0 = Clock::now();
    sink += engine_pass(buf);
    read_edited.push_back(seconds_since(t0));
    tb_close();
  }
  std::printf("read_cold_s %.6f\n", median(read_cold));
  std::printf("memcpy_cold_s %.6f\n", median(copy_cold));
  std::printf("read_warm_s %.6f\n", median(read_warm));
  std::printf("memcpy_warm_s %.6f\n", median(copy_warm));
  std::printf("read_edited_s %.6f\n", median(read_edited));
  std::printf("checksum %u\n", sink);  // keeps every copy observable
  return 0;
}
