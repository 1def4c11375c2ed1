// The comparison against cmp -l on generated pairs of files.
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/diff_runs.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;
using tbtest::Difference;
using tbtest::DiffRun;

// cmp -l lists the differing positions of two files (1-based offset, then
// both bytes in octal) but stops at the end of the shorter file. Both files
// are compared here padded with zeros to the same length: positions past the
// shorter file then show up only where the longer file does not hold 0x00.
std::vector<Difference> cmp_list(const tbtest::TempDir &dir, Bytes a, Bytes b) {
  std::size_t n = std::max(a.size(), b.size());
  a.resize(n, 0);
  b.resize(n, 0);
  std::string pa = dir.write("cmp_a", a), pb = dir.write("cmp_b", b);
  std::string cmd = "cmp -l '" + pa + "' '" + pb + "'";
  FILE *p = popen(cmd.c_str(), "r");
  EXPECT_NE(p, nullptr);
  std::vector<Difference> diffs;
  long long pos;
  unsigned x, y;
  while (std::fscanf(p, "%lld %o %o", &pos, &x, &y) == 3)
    diffs.push_back({pos - 1, static_cast<unsigned char>(x), static_cast<unsigned char>(y)});
  int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) <= 1) << cmd;
  return diffs;
}

struct PairCase {
  const char *name;
  std::size_t mine_len, theirs_len;
  // Changes the other file's bytes where the case wants differences.
  void (*edit)(Bytes &theirs, std::mt19937 &rng);
};

void sparse(Bytes &t, std::mt19937 &rng) {
  for (int i = 0; i < 60; ++i) t[rng() % t.size()] ^= 0x5a;
  // Block and word edges of the walk.
  for (std::size_t pos : {0ul, 7ul, 8ul, 4095ul, 4096ul, 8191ul, t.size() - 1}) t[pos] ^= 1;
}
void dense(Bytes &t, std::mt19937 &rng) {
  for (auto &c : t)
    if (rng() % 2) c = static_cast<unsigned char>(c + 1 + rng() % 255);
}
void long_runs(Bytes &t, std::mt19937 &) {
  for (std::size_t pos : {100ul, 4000ul, 20000ul})
    for (std::size_t i = pos; i < pos + 1000 + pos % 77; ++i) t[i] = static_cast<unsigned char>(~t[i]);
}
void every_third(Bytes &t, std::mt19937 &) {
  for (std::size_t i = 0; i < t.size(); i += 3) t[i] ^= 0x80;
}
void none(Bytes &, std::mt19937 &) {}

TEST(CompareWithCmp, GeneratedPairs) {
  const std::vector<PairCase> cases = {
      {"sparse, equal lengths", 1 << 20, 1 << 20, sparse},
      {"dense, equal lengths", 70000, 70000, dense},
      {"runs longer than 64", 65536, 65536, long_runs},
      {"more than 10000 runs", 90000, 90000, every_third},
      {"other longer", 40000, 50001, sparse},
      {"open file longer", 50001, 40000, dense},
      {"equal content, other longer", 30000, 36000, none},
  };
  tbtest::TempDir dir;
  std::uint32_t seed = 1;
  for (const PairCase &c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(seed++);
    Bytes common = tbtest::random_bytes(std::max(c.mine_len, c.theirs_len), seed);
    // Zero stretches inside the data and at the tails, where the shorter
    // side's missing bytes must read as equal to them.
    for (std::size_t i = 0; i < common.size(); i += 5000)
      std::fill_n(common.begin() + i, std::min<std::size_t>(700, common.size() - i), 0);
    Bytes mine(common.begin(), common.begin() + c.mine_len);
    Bytes theirs(common.begin(), common.begin() + c.theirs_len);
    c.edit(theirs, rng);

    std::vector<DiffRun> expected = tbtest::group_runs(cmp_list(dir, mine, theirs));
    ASSERT_EQ(tb_open(dir.write("mine", mine).c_str()), 0);
    ASSERT_EQ(tb_compare(dir.write("theirs", theirs).c_str()), 0) << tb_last_error();
    std::vector<DiffRun> got = tbtest::stored_runs();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
    for (std::size_t i = 0; i < std::min(got.size(), expected.size()); ++i)
      if (!(got[i] == expected[i])) {
        ADD_FAILURE() << "run " << i << ": " << got[i] << " expected " << expected[i];
        break;
      }
    tb_close();
  }
}

}  // namespace
