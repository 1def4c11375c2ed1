// The totals of a comparison past its table, against cmp, and the whole-file
// histogram against a count of its own.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;

// What `cmp -l a b | wc -l` prints: the differing bytes of the common length.
long long cmp_count(const std::string &a, const std::string &b) {
  // The quotes keep paths with spaces whole. The shell drops cmp's error output, where it reports
  // that one side ended early, so unequal sizes don't clutter the test log.
  const std::string cmd = "cmp -l '" + a + "' '" + b + "' 2>/dev/null | wc -l";
  FILE *p = popen(cmd.c_str(), "r");
  long long n = -1;
  // A failed start or unreadable output gives -1, which no real count can equal, so the caller's
  // comparison fails rather than passing on a stale number.
  if (p == nullptr || std::fscanf(p, "%lld", &n) != 1) n = -1;
  if (p != nullptr) pclose(p);
  return n;
}

// Runs as the table cuts them, over the common length.
long long model_runs(const Bytes &a, const Bytes &b) {
  // cur is the length so far of the current stretch of differing bytes; an equal byte sets it back
  // to 0.
  long long runs = 0, cur = 0;
  for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) {
    if (a[i] == b[i]) {
      cur = 0;
      continue;
    }
    // A run opens at positions 0, 64, 128 and so on of a stretch, so 130 differing bytes in a row
    // make three runs.
    if (cur % 64 == 0) ++runs;
    ++cur;
  }
  return runs;
}

TEST(CompareTotal, CountsWhatCmpCountsPastTheTable) {
  tbtest::TempDir dir;
  std::mt19937_64 rng(8);
  struct Case {
    std::size_t size, other_size;
    double differ;  // share of bytes changed, in clusters
  };
  for (const Case c : {Case{0, 0, 0}, Case{1000, 1000, 0}, Case{70000, 65000, 0.01}, Case{300000, 300007, 0.3},
                       Case{2000000, 2000000, 0.97}, Case{100, 5000, 0.5}}) {
    Bytes a = tbtest::random_bytes(c.size, static_cast<std::uint32_t>(rng()));
    Bytes b = tbtest::random_bytes(c.other_size, static_cast<std::uint32_t>(rng()));
    // Over the common length b starts equal to a, so the loop below makes every difference there.
    // A longer b keeps its own random tail, which the totals must leave out.
    std::copy_n(a.begin(), std::min(a.size(), b.size()), b.begin());
    for (std::size_t i = 0; i < std::min(a.size(), b.size());) {
      // Clusters are 1 to 200 bytes long, so the longer ones must be split at 64 bytes.
      const std::size_t len = 1 + rng() % 200;
      if (static_cast<double>(rng() % 1000) < c.differ * 1000)
        for (std::size_t k = i; k < std::min({i + len, a.size(), b.size()}); ++k)
          b[k] = static_cast<unsigned char>(a[k] + 1 + rng() % 255);
      i += len;
    }
    const std::string pa = dir.write("a", a), pb = dir.write("b", b);
    ASSERT_EQ(tb_open(pa.c_str()), 0);
    ASSERT_EQ(tb_compare(pb.c_str()), 0) << tb_last_error();
    std::int64_t bytes = -1, runs = -1, size = -1, other_size = -1;
    ASSERT_EQ(tb_compare_total(&bytes, &runs), 0);
    EXPECT_EQ(bytes, cmp_count(pa, pb)) << c.size;
    EXPECT_EQ(runs, model_runs(a, b)) << c.size;
    ASSERT_EQ(tb_compare_sizes(&size, &other_size), 0);
    EXPECT_EQ(size, static_cast<std::int64_t>(c.size));
    EXPECT_EQ(other_size, static_cast<std::int64_t>(c.other_size));
    // The table stops at 10000 runs, so its count can match the total only below that. Sizes must
    // match too, because a longer side's tail is compared with zeros and may add runs to the table
    // that the totals don't count.
    if (runs < 10000 && c.size == c.other_size) {
      EXPECT_EQ(tb_compare_count(), runs);
    }
    // A comparison that fails leaves no totals.
    EXPECT_EQ(tb_compare(dir.file("missing").c_str()), -1);
    ASSERT_EQ(tb_compare_total(&bytes, &runs), 0);
    // Both variables still held this round's counts before the call, so a zero sum shows that they
    // were overwritten.
    EXPECT_EQ(bytes + runs, 0);
    ASSERT_EQ(tb_compare_sizes(nullptr, &other_size), 0);
    EXPECT_EQ(other_size, 0);
    tb_close();
  }
  EXPECT_EQ(tbf_compare_total(nullptr, nullptr, nullptr), -1);
  EXPECT_STREQ(tb_last_error(), "no file open");
}

std::string histogram_of(const Bytes &b) {
  std::vector<unsigned long long> counts(256);
  for (unsigned char c : b) ++counts[c];
  double h = 0;
  // Values that don't occur are skipped, since log2(0) is not finite. For an empty file that is
  // all of them, so nothing is divided by its zero size.
  for (unsigned long long n : counts)
    if (n != 0) h -= std::log2(static_cast<double>(n) / b.size()) * static_cast<double>(n) / b.size();
  char head[64];
  std::snprintf(head, sizeof head, "{\"size\":%zu,\"entropy\":%.4f,\"counts\":[", b.size(), b.empty() ? 0.0 : h);
  std::string s = head;
  for (int v = 0; v < 256; ++v) {
    if (v != 0) s += ',';
    s += std::to_string(counts[v]);
  }
  return s + "]}";
}

TEST(Histogram, CountsEveryByteOfTheFileHolesToo) {
  tbtest::TempDir dir;
  Bytes skewed(3000000);
  std::mt19937 rng(2);
  // About one byte in seven may take any value and the rest are a, b or c, which gives very uneven
  // counts.
  for (auto &c : skewed) c = static_cast<unsigned char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 3);
  for (const Bytes &b : {Bytes{}, Bytes{0x41}, tbtest::random_bytes(100000, 4), skewed}) {
    const std::string path = dir.write("f", b);
    tb_file *f = tbf_open(path.c_str(), 0);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(std::string(tbf_histogram_json(f)), histogram_of(b)) << b.size();
    tbf_close(f);
  }
  // A sparse file: its hole counts as zeros.
  const std::string sparse = dir.file("sparse");
  const int fd = open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Writing three bytes at 40 MiB leaves everything before them unwritten, and the file is 40 MiB
  // + 3 bytes long.
  ASSERT_EQ(pwrite(fd, "xyz", 3, 40 << 20), 3);
  close(fd);
  Bytes whole(static_cast<std::size_t>(40 << 20) + 3, 0);
  std::copy_n("xyz", 3, whole.end() - 3);
  ASSERT_EQ(tb_open(sparse.c_str()), 0);
  EXPECT_EQ(std::string(tb_histogram_json()), histogram_of(whole));
  // No pass is running, so the cancel waits and stops the next one, which returns an empty text.
  tb_cancel();
  EXPECT_STREQ(tb_histogram_json(), "");
  EXPECT_STREQ(tb_last_error(), "cancelled");
  tb_close();
  EXPECT_STREQ(tb_histogram_json(), "");
  EXPECT_STREQ(tb_last_error(), "no file open");
}

}  // namespace
