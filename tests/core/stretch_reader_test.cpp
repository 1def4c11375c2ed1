// That every stretch holds exactly the file's bytes, where the stretches end,
// which holes the reader skips, and how a file cut short stops it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "core/stretch_reader.h"
#include "support/read_methods.h"

namespace {

using tbtest::MemFile;
using tbtest::TuningScope;
using Bytes = std::vector<unsigned char>;

constexpr std::int64_t kPage = 4096;

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &c : b) c = static_cast<unsigned char>(1 + rng() % 255);
  return b;
}

// Walks the file as a pass does; returns the walk as text ("d" for data, "h"
// for a hole, each with its length) and checks every byte given.
std::string walk(StretchReader &reader, const Bytes &want, std::int64_t extra, bool holes) {
  std::string seen;
  const auto len = static_cast<std::int64_t>(want.size());
  for (std::int64_t off = 0; off < len;) {
    Stretch s = reader.read(off, extra, holes);
    EXPECT_GT(s.len, 0) << "at " << off << ", failure " << reader.failure();
    if (s.len <= 0) return seen + " failed";
    if (s.hole) {
      for (std::int64_t i = off; i < off + s.len; ++i)
        if (want[static_cast<std::size_t>(i)] != 0) ADD_FAILURE() << "hole over a non-zero byte at " << i;
      seen += " h" + std::to_string(s.len);
      off += s.len;
      continue;
    }
    // The extra bytes come too, up to the end of the file (where the walk
    // ends: none of the cases reaches it with its extra bytes alone).
    EXPECT_LE(s.len, len - off);
    EXPECT_TRUE(std::equal(s.bytes, s.bytes + s.len, want.begin() + off)) << "stretch at " << off;
    seen += " d" + std::to_string(s.len);
    off = off + s.len == len ? len : off + s.len - extra;
  }
  EXPECT_EQ(reader.finish(), 0);
  return seen;
}

TEST(StretchReader, StretchesEndAtChunksAndBringTheirExtraBytes) {
  const Bytes bytes = random_bytes(10000, 1);
  MemFile f(bytes);
  struct Case {
    std::int64_t chunk, extra;
    const char *want;
  } cases[] = {
      {4096, 0, " d4096 d4096 d1808"},
      {4096, 10, " d4106 d4106 d1808"},
      {3000, 0, " d3000 d3000 d3000 d1000"},
      {1 << 20, 0, " d10000"},
  };
  for (const Case &k : cases) {
    TuningScope scope(tbtest::small_tuning(ReadMethod::automatic, k.chunk));
    for (PassSource source : {tq_fd_source(f.fd(), f.len()), tq_memory_source(bytes.data(), f.len())}) {
      StretchReader reader(source, k.extra);
      EXPECT_EQ(walk(reader, bytes, k.extra, true), k.want)
          << "chunk " << k.chunk << ", extra " << k.extra << (source.fd < 0 ? ", in memory" : ", from a file");
    }
  }
}

// A file of data, a long hole, data, a short hole, data, and a hole to the
// end: the long holes are given as holes (when asked for), the short one is
// read with the data around it, which then reaches at least min_extent (a
// chunk here) before the next question; asked for bytes, the holes read as
// zeros.
TEST(StretchReader, SkipsHolesOfAtLeastTheLeastHoleSize) {
  Bytes bytes = random_bytes(static_cast<std::size_t>(40 * kPage), 2);
  auto zero = [&](std::int64_t from, std::int64_t to) {
    std::fill(bytes.begin() + from * kPage, bytes.begin() + to * kPage, 0);
  };
  zero(2, 12);   // 10 pages
  zero(14, 15);  // 1 page
  zero(20, 40);  // to the end
  MemFile f(bytes);
  f.punch(2 * kPage, 12 * kPage);
  f.punch(14 * kPage, 15 * kPage);
  f.punch(20 * kPage, 40 * kPage);
  TuningScope scope(tbtest::small_tuning(ReadMethod::automatic, 8 * kPage, 2 * kPage));
  StretchReader skipping(tq_fd_source(f.fd(), f.len()), 0);
  EXPECT_EQ(walk(skipping, bytes, 0, true), " d8192 h40960 d16384 d16384 h81920");
  StretchReader reading(tq_fd_source(f.fd(), f.len()), 0);
  EXPECT_EQ(walk(reading, bytes, 0, false), " d8192 d24576 d16384 d16384 d16384 d16384 d32768 d32768");
}

// The bytes past zeros_from read as zeros without being asked of the file,
// which may be shorter; those before it must be there.
TEST(StretchReader, ZerosFromTheKeptEndAreAHole) {
  Bytes bytes = random_bytes(static_cast<std::size_t>(6 * kPage), 3);
  MemFile f(Bytes(bytes.begin(), bytes.begin() + 2 * kPage));
  std::fill(bytes.begin() + 2 * kPage, bytes.end(), 0);
  TuningScope scope(tbtest::small_tuning(ReadMethod::automatic, 8 * kPage, kPage));
  StretchReader skipping(PassSource{f.fd(), nullptr, 6 * kPage, 2 * kPage}, 0);
  EXPECT_EQ(walk(skipping, bytes, 0, true), " d8192 h16384");
  StretchReader reading(PassSource{f.fd(), nullptr, 6 * kPage, 2 * kPage}, 0);
  EXPECT_EQ(walk(reading, bytes, 0, false), " d8192 d16384");
}

// A file shorter than the pass expects: the read of the missing bytes fails
// as cut short, and so does finish() when the missing bytes were a hole
// taken as zeros unread.
TEST(StretchReader, AFileCutShortStopsThePass) {
  const Bytes bytes = random_bytes(static_cast<std::size_t>(4 * kPage), 4);
  TuningScope scope(tbtest::small_tuning(ReadMethod::automatic, kPage, kPage));
  {
    MemFile f(bytes);
    StretchReader reader(tq_fd_source(f.fd(), 8 * kPage), 0);
    for (std::int64_t off = 0; off < 4 * kPage; off += kPage) ASSERT_GT(reader.read(off, 0).len, 0);
    EXPECT_EQ(reader.read(4 * kPage, 0).len, 0);
    EXPECT_EQ(reader.failure(), StretchReader::kCutShort);
    EXPECT_EQ(reader.finish(), StretchReader::kCutShort);
  }
  {
    // A hole at the end, then the file cut below it after it was skipped.
    MemFile f(bytes);
    ASSERT_EQ(ftruncate(f.fd(), 8 * kPage), 0);
    StretchReader reader(tq_fd_source(f.fd(), 8 * kPage), 0);
    Stretch s = reader.read(4 * kPage, 0, true);
    EXPECT_TRUE(s.hole);
    EXPECT_EQ(s.len, 4 * kPage);
    EXPECT_EQ(reader.finish(), 0);
    ASSERT_EQ(ftruncate(f.fd(), 6 * kPage), 0);
    EXPECT_EQ(reader.finish(), StretchReader::kCutShort);
    // Asked about a place past the new end, the reader says so at once.
    StretchReader late(tq_fd_source(f.fd(), 8 * kPage), 0);
    EXPECT_EQ(late.read(7 * kPage, 0, true).len, 0);
    EXPECT_EQ(late.failure(), StretchReader::kCutShort);
  }
}

}  // namespace
