// Scratch files for the benchmarks, made the way real programs fill the page
// cache, and a check of what the page cache holds right before a measurement.
//   bench_files make KIND SIZE PATH [SOURCE DIFFERENCES]
//     KIND small: written in 4 KiB writes (the page cache holds 4 KiB folios);
//          large: written in 256 MiB writes (mostly 2 MiB folios);
//          reread: written, synced, dropped from the page cache with
//          posix_fadvise(DONTNEED); the caller then reads it back with cat.
//     The bytes are pseudo-random (a fixed seed), or with SOURCE a copy of it
//     with DIFFERENCES single bytes changed at evenly spread offsets.
//   bench_files drop PATH     sync and posix_fadvise(DONTNEED)
//   bench_files check PATH    "resident R% large-folios L%": the share of the
//     file's pages in the page cache (mincore) and, where /proc/kpageflags can
//     be read, the share of those in folios larger than one page.
//   bench_files time CMD ARGS...   runs a program once, its output read to
//     the end through a pipe; prints the seconds, then its first output line.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <ctime>
#include <vector>

namespace {

[[noreturn]] void die(const char *what) {
  std::perror(what);
  std::exit(1);
}

void write_all(int fd, const unsigned char *p, std::size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w <= 0) die("write");
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

int make(const std::string &kind, std::int64_t size, const char *path, const char *source, std::int64_t diffs) {
  const std::size_t step = kind == "large" ? std::size_t{256} << 20 : 4096;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (fd < 0) die(path);
  int src = source != nullptr ? open(source, O_RDONLY) : -1;
  if (source != nullptr && src < 0) die(source);
  // Generated or read 256 MiB at a time, then written `step` bytes per call.
  const std::size_t block = std::size_t{256} << 20;
  std::vector<unsigned char> buf(block);
  std::uint64_t x = 0x9E3779B97F4A7C15ull;
  const std::int64_t gap = diffs > 0 ? size / diffs : 0;
  for (std::int64_t off = 0; off < size; off += static_cast<std::int64_t>(block)) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(size - off, static_cast<std::int64_t>(block)));
    if (src >= 0) {
      if (pread(src, buf.data(), n, off) != static_cast<ssize_t>(n)) die("pread");
      // Difference j sits at gap / 2 + j * gap.
      for (std::int64_t j = 0; j < diffs; ++j) {
        std::int64_t k = gap / 2 + j * gap;
        if (k >= off && k < off + static_cast<std::int64_t>(n)) buf[static_cast<std::size_t>(k - off)] ^= 0x5A;
      }
    } else {
      for (std::size_t i = 0; i + 8 <= n; i += 8) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        std::memcpy(&buf[i], &x, 8);
      }
    }
    for (std::size_t i = 0; i < n; i += step) write_all(fd, buf.data() + i, std::min(step, n - i));
  }
  if (kind == "reread") {
    if (fsync(fd) != 0) die("fsync");
    posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  close(fd);
  if (src >= 0) close(src);
  return 0;
}

int drop(const char *path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) die(path);
  fdatasync(fd);
  posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  close(fd);
  return 0;
}

int check(const char *path) {
  int fd = open(path, O_RDONLY);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0) die(path);
  const std::size_t page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  const std::size_t len = static_cast<std::size_t>(st.st_size), pages = (len + page - 1) / page;
  if (len == 0) {
    std::printf("resident 100.0%% large-folios n/a\n");
    return 0;
  }
  void *m = mmap(nullptr, len, PROT_READ, MAP_SHARED, fd, 0);
  if (m == MAP_FAILED) die("mmap");
  std::vector<unsigned char> in_core(pages);
  if (mincore(m, len, in_core.data()) != 0) die("mincore");
  std::size_t resident = 0;
  for (unsigned char c : in_core) resident += c & 1;

  // Folio sizes: every 8th resident page, mapped here, looked up by frame.
  std::string folios = "n/a";
  int pagemap = open("/proc/self/pagemap", O_RDONLY), flags = open("/proc/kpageflags", O_RDONLY);
  if (pagemap >= 0 && flags >= 0) {
    const auto *bytes = static_cast<const volatile unsigned char *>(m);
    std::size_t seen = 0, large = 0;
    for (std::size_t i = 0; i < pages; i += 8) {
      if (!(in_core[i] & 1)) continue;
      (void)bytes[i * page];  // map it; resident already, so nothing is read
      std::uint64_t entry = 0, f = 0;
      const off_t at = static_cast<off_t>((reinterpret_cast<std::uintptr_t>(m) / page + i) * 8);
      if (pread(pagemap, &entry, 8, at) != 8 || !(entry >> 63)) continue;
      const std::uint64_t pfn = entry & ((std::uint64_t{1} << 55) - 1);
      if (pfn == 0 || pread(flags, &f, 8, static_cast<off_t>(pfn * 8)) != 8) continue;
      ++seen;
      if (f & ((std::uint64_t{1} << 15) | (std::uint64_t{1} << 16))) ++large;  // compound head or tail
    }
    if (seen > 0) folios = std::to_string(100.0 * static_cast<double>(large) / static_cast<double>(seen)).substr(0, 5) + "%";
  }
  std::printf("resident %.1f%% large-folios %s\n", 100.0 * static_cast<double>(resident) / static_cast<double>(pages),
              folios.c_str());
  munmap(m, len);
  close(fd);
  return 0;
}

double now() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

int time_command(char **cmd) {
  int fds[2];
  if (pipe(fds) != 0) die("pipe");
  const double t0 = now();
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    execvp(cmd[0], cmd);
    _exit(127);
  }
  close(fds[1]);
  std::string output;
  char buf[65536];
  for (ssize_t got; (got = read(fds[0], buf, sizeof buf)) > 0;)
    if (output.size() < 200) output.append(buf, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const double t = now() - t0;
  if (!WIFEXITED(status) || (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 1)) {
    std::fprintf(stderr, "bench_files time: %s failed\n", cmd[0]);
    return 1;
  }
  output = output.substr(0, output.find('\n'));
  std::printf("%.4f %s\n", t, output.substr(0, 60).c_str());
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string what = argc > 1 ? argv[1] : "";
  if (what == "make" && (argc == 5 || argc == 7))
    return make(argv[2], std::strtoll(argv[3], nullptr, 0), argv[4], argc == 7 ? argv[5] : nullptr,
                argc == 7 ? std::strtoll(argv[6], nullptr, 0) : 0);
  if (what == "drop" && argc == 3) return drop(argv[2]);
  if (what == "check" && argc == 3) return check(argv[2]);
  if (what == "time" && argc >= 3) return time_command(argv + 2);
  std::fprintf(stderr, "usage: bench_files make small|large|reread SIZE PATH [SOURCE DIFFERENCES] | drop PATH | check PATH | time CMD...\n");
  return 2;
}
