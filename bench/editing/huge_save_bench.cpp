// Saves of huge files: what they cost in time, disk and memory.
//   huge_save_bench sparse-byte FILE GIB
//       a GIB GiB sparse file (one 1 MiB data extent in its middle), one byte
//       of a hole overwritten and saved in place: "SECONDS DU_BEFORE_KIB DU_AFTER_KIB"
//   huge_save_bench sparse-insert FILE GIB
//       a GIB GiB sparse file with three 1 MiB data extents, 16 bytes inserted
//       at offset 0 and saved in place (the rename route, as the insertion
//       shifts every byte): "SECONDS DU_BEFORE_KIB DU_AFTER_KIB ROUTE"
//   huge_save_bench route ROUTE FILE GIB [sparse]
//       the save of ROUTE (rename: another path; inplace-overwrite: 1000
//       overwrites of the open file; inplace-shift: an insertion in the middle
//       of a hard-linked open file; descriptor: into a FIFO that a child
//       drains) of a GIB GiB file of data (or a sparse one):
//       "SECONDS RSS_BEFORE_KIB PEAK_KIB GROWTH_KIB" (VmRSS before the save,
//       VmHWM after it, mapped file pages included)
// The file is made by the program; the du figures are st_blocks.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "editing/spread_edits.h"
#include "tbhex.h"

namespace {

constexpr std::int64_t kMiB = std::int64_t{1} << 20, kGiB = std::int64_t{1} << 30;

double now_s() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

long status_kib(const char *key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::size_t n = std::strlen(key);
  while (std::getline(status, line))
    if (line.compare(0, n, key) == 0) return std::stol(line.substr(n));
  return -1;
}

long du_kib(const std::string &path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_blocks / 2) : -1;
}

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "huge_save_bench: %s: %s (%s)\n", what.c_str(), tb_last_error(), std::strerror(errno));
  std::exit(1);
}

// A file of `size` bytes: data throughout, or holes with 1 MiB data extents
// at `extents`.
void make(const std::string &path, std::int64_t size, bool data, const std::vector<std::int64_t> &extents) {
  unlink(path.c_str());
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0 || ftruncate(fd, size) != 0) fail("make " + path);
  std::vector<std::uint64_t> block(kMiB / 8);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  auto fill = [&] {
    for (auto &w : block) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      w = x;
    }
  };
  auto put = [&](std::int64_t at) {
    fill();
    if (pwrite(fd, block.data(), kMiB, at) != kMiB) fail("write " + path);
  };
  if (data)
    for (std::int64_t at = 0; at < size; at += kMiB) put(at);
  for (std::int64_t at : extents) put(at);
  if (fsync(fd) != 0 || close(fd) != 0) fail("sync " + path);
}

int sparse_byte(const std::string &path, std::int64_t gib) {
  const std::int64_t size = gib * kGiB;
  make(path, size, false, {size / 2});
  const long before = du_kib(path);
  if (tb_open_rw(path.c_str()) != 0) fail("open");
  if (tb_write("5a", size / 4 + 12345) != 0) fail("stage");
  const double t0 = now_s();
  if (tb_save(nullptr) != 0) fail("save");
  const double t = now_s() - t0;
  tb_close();
  std::printf("%.4f %ld %ld\n", t, before, du_kib(path));
  return 0;
}

int sparse_insert(const std::string &path, std::int64_t gib) {
  const std::int64_t size = gib * kGiB;
  make(path, size, false, {0, size / 3, size - kMiB});
  const long before = du_kib(path);
  struct stat was {};
  stat(path.c_str(), &was);
  if (tb_open_rw(path.c_str()) != 0) fail("open");
  if (tb_insert("00 11 22 33 44 55 66 77 88 99 aa bb cc dd ee ff", 0) != 0) fail("stage");
  const double t0 = now_s();
  if (tb_save(nullptr) != 0) fail("save");
  const double t = now_s() - t0;
  tb_close();
  struct stat now {};
  stat(path.c_str(), &now);
  std::printf("%.4f %ld %ld %s\n", t, before, du_kib(path), now.st_ino == was.st_ino ? "in-place" : "rename");
  return 0;
}

int route(const std::string &which, const std::string &path, std::int64_t gib, bool sparse) {
  const std::int64_t size = gib * kGiB;
  make(path, size, !sparse, sparse ? std::vector<std::int64_t>{0, size / 2, size - kMiB} : std::vector<std::int64_t>{});
  std::string target;  // "" in place
  pid_t drain = -1;
  if (which == "rename") {
    target = path + ".out";
    unlink(target.c_str());
  } else if (which == "inplace-shift") {
    const std::string alias = path + ".alias";
    unlink(alias.c_str());
    if (link(path.c_str(), alias.c_str()) != 0) fail("link");
  } else if (which == "descriptor") {
    target = path + ".fifo";
    unlink(target.c_str());
    if (mkfifo(target.c_str(), 0600) != 0) fail("mkfifo");
    drain = fork();
    if (drain == 0) {
      const int fd = open(target.c_str(), O_RDONLY);
      static char buf[1 << 16];
      while (fd >= 0 && read(fd, buf, sizeof buf) > 0) {
      }
      _exit(0);
    }
    usleep(100000);  // the reader is there when the save opens the FIFO
  } else if (which != "inplace-overwrite") {
    std::fprintf(stderr, "huge_save_bench: unknown route %s\n", which.c_str());
    return 2;
  }
  if (tb_open_rw(path.c_str()) != 0) fail("open");
  if (which == "inplace-overwrite") {
    for (int i = 0; i < 1000; ++i)
      if (tb_write("a5", (size / 1000) * i + 7) != 0) fail("stage");
  } else if (which == "inplace-shift") {
    if (tb_insert("01 02 03", size / 2) != 0) fail("stage");
  } else {
    stage_spread_edits(tb_file_size(), 1234);
  }
  const long before = status_kib("VmRSS:");
  const double t0 = now_s();
  const int rc = tb_save(target.empty() ? nullptr : target.c_str());
  const double t = now_s() - t0;
  const long peak = status_kib("VmHWM:");
  // Into a FIFO the size check cannot pass: a pipe has no size to seek to.
  if (rc != 0 && which != "descriptor") fail("save");
  tb_close();
  if (drain > 0) waitpid(drain, nullptr, 0);
  if (!target.empty()) unlink(target.c_str());
  unlink((path + ".alias").c_str());
  std::printf("%.4f %ld %ld %ld\n", t, before, peak, peak - before);
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc >= 4 && std::strcmp(argv[1], "sparse-byte") == 0) return sparse_byte(argv[2], std::atoll(argv[3]));
  if (argc >= 4 && std::strcmp(argv[1], "sparse-insert") == 0) return sparse_insert(argv[2], std::atoll(argv[3]));
  if (argc >= 5 && std::strcmp(argv[1], "route") == 0)
    return route(argv[2], argv[3], std::atoll(argv[4]), argc >= 6 && std::strcmp(argv[5], "sparse") == 0);
  std::fprintf(stderr, "usage: huge_save_bench sparse-byte|sparse-insert FILE GIB | route ROUTE FILE GIB [sparse]\n");
  return 2;
}
