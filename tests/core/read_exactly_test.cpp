// tq_read_exactly through a scripted pread: how it assembles short reads,
// what it repeats and what each failure returns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "core/read_exactly.h"

namespace {

// One scripted answer of pread: a count of bytes to give (taken from the
// file's bytes at the asked offset), or -1 with `err` in errno.
struct Answer {
  ssize_t result;
  int err = 0;
};

std::vector<Answer> g_script;
std::size_t g_next = 0;
std::vector<off_t> g_offsets;
const unsigned char kFile[] = "0123456789abcdef";

ssize_t scripted_pread(int, void *buf, size_t n, off_t offset) {
  g_offsets.push_back(offset);
  const Answer a = g_next < g_script.size() ? g_script[g_next++] : Answer{0};
  if (a.result < 0) {
    errno = a.err;
    return -1;
  }
  const ssize_t give = std::min<ssize_t>(a.result, static_cast<ssize_t>(n));
  std::memcpy(buf, kFile + offset, static_cast<std::size_t>(give));
  return give;
}

TEST(ReadExactly, AssemblesShortReadsRepeatsEintrAndReportsEachFailure) {
  struct Case {
    const char *name;
    std::vector<Answer> script;
    int expected;
    std::vector<off_t> offsets;  // where each pread was asked to read
  };
  const std::vector<Case> cases = {
      {"one whole read", {{8}}, 0, {4}},
      {"short reads continue where the last ended", {{3}, {1}, {4}}, 0, {4, 7, 8}},
      {"EINTR is asked again at the same offset", {{2}, {-1, EINTR}, {6}}, 0, {4, 6, 6}},
      {"the end of the file first is a cut", {{5}, {0}}, kReadCutShort, {4, 9}},
      {"a failed read gives its errno", {{1}, {-1, EIO}}, EIO, {4, 5}},
      {"a failed read without errno gives EIO", {{-1, 0}}, EIO, {4}},
      {"ENOMEM is not taken for a cut", {{-1, ENOMEM}}, ENOMEM, {4}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    g_script = c.script;
    g_next = 0;
    g_offsets.clear();
    unsigned char dst[8] = {};
    EXPECT_EQ(tq_read_exactly(3, dst, 8, 4, scripted_pread), c.expected);
    EXPECT_EQ(g_offsets, c.offsets);
    if (c.expected == 0) {
      EXPECT_EQ(std::memcmp(dst, kFile + 4, 8), 0);
    }
  }
}

TEST(ReadExactly, NothingToReadAsksNothing) {
  g_script.clear();
  g_next = 0;
  g_offsets.clear();
  unsigned char dst[1] = {};
  EXPECT_EQ(tq_read_exactly(3, dst, 0, 4, scripted_pread), 0);
  EXPECT_TRUE(g_offsets.empty());
}

}  // namespace
