// The aligned comparison on two large files that differ by a few edits.
//   align_bench make-pair SIZE EDITS MAXLEN SEED A B
//                 writes A (SIZE random bytes) and B (A with EDITS random
//                 inserts, deletes and replaces of 1 byte to MAXLEN, lengths
//                 spread over every order of magnitude); prints the number of
//                 bytes of A that B keeps
//   align_bench align A B KEPT
//                 tb_align(B) with A open: seconds, peak anonymous memory
//                 (sampled every 5 ms), operations, totals and the share of the
//                 KEPT bytes that the alignment copies
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tbhex.h"

namespace {

[[noreturn]] void die(const std::string &what) {
  std::fprintf(stderr, "align_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Edit {
  std::int64_t at;  // offset in A
  int kind;         // 0 insert, 1 delete, 2 replace
  std::int64_t len, new_len;
};

class Writer {
 public:
  explicit Writer(const char *path) : fd_(::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)) {
    if (fd_ < 0) die(std::string("cannot create ") + path);
    buf_.reserve(kBuf);
  }
  ~Writer() {
    flush();
    ::close(fd_);
  }
  void put(const unsigned char *p, std::size_t n) {
    while (n > 0) {
      std::size_t k = std::min(n, kBuf - buf_.size());
      buf_.insert(buf_.end(), p, p + k);
      p += k;
      n -= k;
      if (buf_.size() == kBuf) flush();
    }
  }

 private:
  static constexpr std::size_t kBuf = 1 << 20;
  void flush() {
    if (!buf_.empty() && ::write(fd_, buf_.data(), buf_.size()) != static_cast<ssize_t>(buf_.size())) die("write failed");
    buf_.clear();
  }
  int fd_;
  std::vector<unsigned char> buf_;
};

// The bytes of A: a fast generator, seeded by position, so that B's copy of
// any range of A is made again without reading A.
std::uint64_t word_at(std::uint64_t seed, std::int64_t word) {
  std::uint64_t z = seed + static_cast<std::uint64_t>(word) * 0x9e3779b97f4a7c15ULL;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
  return z ^ (z >> 31);
}

void fill(std::uint64_t seed, std::int64_t off, unsigned char *p, std::size_t n) {
  std::size_t i = 0;
  for (; i < n && (off + static_cast<std::int64_t>(i)) % 8 != 0; ++i)
    p[i] = static_cast<unsigned char>(word_at(seed, (off + static_cast<std::int64_t>(i)) / 8) >> (8 * ((off + static_cast<std::int64_t>(i)) % 8)));
  for (; i + 8 <= n; i += 8) {
    std::uint64_t w = word_at(seed, (off + static_cast<std::int64_t>(i)) / 8);
    std::memcpy(p + i, &w, 8);
  }
  for (; i < n; ++i)
    p[i] = static_cast<unsigned char>(word_at(seed, (off + static_cast<std::int64_t>(i)) / 8) >> (8 * ((off + static_cast<std::int64_t>(i)) % 8)));
}

void put_range(Writer &w, std::uint64_t seed, std::int64_t from, std::int64_t to) {
  std::vector<unsigned char> block(1 << 20);
  for (std::int64_t at = from; at < to;) {
    std::size_t n = static_cast<std::size_t>(std::min<std::int64_t>(to - at, 1 << 20));
    fill(seed, at, block.data(), n);
    w.put(block.data(), n);
    at += static_cast<std::int64_t>(n);
  }
}

int make_pair(std::int64_t size, int edits, std::int64_t max_len, std::uint64_t seed, const char *a, const char *b) {
  std::mt19937_64 rng(seed);
  std::vector<Edit> list;
  std::uniform_real_distribution<double> mag(0.0, std::log(static_cast<double>(max_len)));
  for (int i = 0; i < edits; ++i) {
    Edit e{static_cast<std::int64_t>(rng() % static_cast<std::uint64_t>(size)), static_cast<int>(rng() % 3),
           std::max<std::int64_t>(1, static_cast<std::int64_t>(std::exp(mag(rng)))), 0};
    e.new_len = e.kind == 2 ? std::max<std::int64_t>(1, static_cast<std::int64_t>(std::exp(mag(rng)))) : e.len;
    list.push_back(e);
  }
  std::sort(list.begin(), list.end(), [](const Edit &x, const Edit &y) { return x.at < y.at; });
  {
    Writer wa(a);
    put_range(wa, seed, 0, size);
  }
  Writer wb(b);
  std::int64_t pos = 0, kept = 0;
  std::vector<unsigned char> fresh;
  for (const Edit &e : list) {
    if (e.at < pos) continue;  // inside the last edit's range: dropped
    put_range(wb, seed, pos, e.at);
    kept += e.at - pos;
    pos = e.at;
    if (e.kind != 1) {  // new bytes, from another generator
      fresh.resize(static_cast<std::size_t>(e.new_len));
      for (auto &x : fresh) x = static_cast<unsigned char>(rng());
      wb.put(fresh.data(), fresh.size());
    }
    if (e.kind != 0) pos = std::min(size, pos + e.len);
  }
  put_range(wb, seed, pos, size);
  kept += size - pos;
  std::printf("%lld\n", static_cast<long long>(kept));
  return 0;
}

std::int64_t rss_anon_kib() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("RssAnon:", 0) == 0) return std::atoll(line.c_str() + 8);
  return -1;
}

int align(const char *a, const char *b, std::int64_t kept) {
  if (tb_open(a) != 0) die(tb_last_error());
  std::atomic<bool> done{false};
  std::atomic<std::int64_t> peak{rss_anon_kib()};
  std::thread sampler([&] {
    while (!done.load()) {
      std::int64_t k = rss_anon_kib();
      if (k > peak.load()) peak.store(k);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  auto t0 = std::chrono::steady_clock::now();
  int rc = tb_align(b);
  double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  done.store(true);
  sampler.join();
  if (rc != 0) die(tb_last_error());
  std::string totals = tb_align_totals_json();
  long long copied = 0;
  const char *c = std::strstr(totals.c_str(), "\"copied\":");
  if (c != nullptr) copied = std::atoll(c + 9);
  std::printf("seconds %.3f peak_anon_mib %.1f copied_of_kept %.5f %s\n", s, static_cast<double>(peak.load()) / 1024.0,
              kept > 0 ? static_cast<double>(copied) / static_cast<double>(kept) : 1.0, totals.c_str());
  tb_close();
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "make-pair" && argc == 8)
    return make_pair(std::atoll(argv[2]), std::atoi(argv[3]), std::atoll(argv[4]),
                     static_cast<std::uint64_t>(std::atoll(argv[5])), argv[6], argv[7]);
  if (cmd == "align" && argc == 5) return align(argv[2], argv[3], std::atoll(argv[4]));
  std::fprintf(stderr, "usage: align_bench make-pair SIZE EDITS MAXLEN SEED A B | align A B KEPT\n");
  return 2;
}
