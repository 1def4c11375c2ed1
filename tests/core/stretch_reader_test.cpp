// Which stretches the reader serves from the mapping and which from pread,
// and that every stretch holds exactly the file's bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include "core/stretch_reader.h"
#include "support/read_methods.h"

namespace {

using tbtest::MemFile;
using tbtest::TuningScope;
using Bytes = std::vector<unsigned char>;

constexpr std::int64_t kChunk = 256 << 10;
constexpr std::int64_t kSegment = 4 * kChunk;

Bytes random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto &c : b) c = static_cast<unsigned char>(rng());
  return b;
}

// The thread time the chooser sees: the walk below charges each stretch at
// the price per byte set for its method.
std::int64_t g_clock = 0;
std::int64_t g_map_price = 1, g_pread_price = 1;
std::int64_t fake_clock() { return g_clock; }

ReadTuning tuning(ReadMethod method, std::int64_t max_faults_per_mib) {
  ReadTuning t;
  t.cpu_ns = fake_clock;
  t.method = method;
  t.chunk = kChunk;
  t.segment = kSegment;
  t.probe_every = 3 * kSegment;  // pread: the mapping is tried again after at most three segments
  t.max_faults_per_mib = max_faults_per_mib;
  return t;
}

// Walks the file as a pass does, touching every page it is given, and
// returns per segment "m" (mapping) or "p" (pread); checks every byte.
std::string walk(const MemFile &f, const Bytes &want, int fd) {
  ReadChooser chooser;
  StretchReader reader(chooser, fd, f.map(), f.len(), 0);
  std::string methods;
  for (std::int64_t off = 0; off < f.len();) {
    Stretch s = reader.read(off, 0);
    EXPECT_GT(s.len, 0);
    const bool mapped = s.bytes == f.map() + off;
    if (off % kSegment == 0) methods += mapped ? 'm' : 'p';
    EXPECT_TRUE(std::equal(s.bytes, s.bytes + s.len, want.begin() + off)) << "stretch at " << off;
    g_clock += s.len * (mapped ? g_map_price : g_pread_price);
    off += s.len;
  }
  return methods;
}

// The mapping faults too much on every fresh segment; which method then
// wins is decided by the time each took, with the other one tried again
// after one segment, then two, then three (the limit), or sooner again when
// a try wins.
TEST(StretchReader, WhenTheMappingFaultsTheFasterMethodWins) {
  const Bytes bytes = random_bytes(static_cast<std::size_t>(16 * kSegment), 1);
  struct Case {
    std::int64_t map_price, pread_price;
    const char *want;
  } cases[] = {
      // pread tried on the second segment and kept, the mapping tried again now and then.
      {2, 1, "mppmppmpppmpppmp"},
      // pread tried and given up; tried again after one segment, two, then three.
      {1, 2, "mpmpmmpmmmpmmmpm"},
      // As fast as each other: the mapping stays, since pread must win by a margin.
      {1, 1, "mpmpmmpmmmpmmmpm"},
  };
  for (const Case &c : cases) {
    g_map_price = c.map_price;
    g_pread_price = c.pread_price;
    // A fresh mapping faults at least once per 64 KiB (16 per MiB).
    TuningScope scope(tuning(ReadMethod::automatic, 8));
    MemFile f(bytes);
    EXPECT_EQ(walk(f, bytes, f.fd()), c.want) << "map " << c.map_price << ", pread " << c.pread_price;
  }
  g_map_price = g_pread_price = 1;
}

TEST(StretchReader, StaysOnTheMappingWhileItCostsNothing) {
  const Bytes bytes = random_bytes(static_cast<std::size_t>(6 * kSegment), 2);
  {
    TuningScope scope(tuning(ReadMethod::automatic, 1 << 30));
    MemFile f(bytes);
    EXPECT_EQ(walk(f, bytes, f.fd()), "mmmmmm");
  }
  {
    // Already faulted in: the limit that made the walk above switch keeps
    // it on the mapping.
    TuningScope scope(tuning(ReadMethod::automatic, 8));
    MemFile f(bytes);
    const volatile unsigned char *touch = f.map();
    for (std::int64_t i = 0; i < f.len(); i += 4096) (void)touch[i];
    EXPECT_EQ(walk(f, bytes, f.fd()), "mmmmmm");
  }
}

TEST(StretchReader, ForcedMethodsAndNoDescriptor) {
  const Bytes bytes = random_bytes(static_cast<std::size_t>(4 * kSegment + 1000), 3);
  MemFile f(bytes);
  struct Case {
    ReadMethod method;
    int fd;
    const char *want;
  } cases[] = {
      {ReadMethod::map, f.fd(), "mmmmm"},
      {ReadMethod::pread, f.fd(), "ppppp"},
      {ReadMethod::alternate, f.fd(), "mpmpm"},
      {ReadMethod::pread, -1, "mmmmm"},
      {ReadMethod::alternate, -1, "mmmmm"},
  };
  for (const Case &c : cases) {
    TuningScope scope(tuning(c.method, 12));
    EXPECT_EQ(walk(f, bytes, c.fd), c.want) << tbtest::method_name(c.method) << " fd " << c.fd;
  }
}

// Stretches end at their chunk (pread) or segment (mapping) and bring the
// extra bytes asked for, cut at the end of the file and at max_extra.
TEST(StretchReader, StretchEndsAndExtraBytes) {
  const Bytes bytes = random_bytes(static_cast<std::size_t>(2 * kSegment + 100), 4);
  MemFile f(bytes);
  for (ReadMethod method : {ReadMethod::map, ReadMethod::pread}) {
    TuningScope scope(tuning(method, 12));
    const std::int64_t unit = method == ReadMethod::pread ? kChunk : kSegment;
    ReadChooser chooser;
    StretchReader reader(chooser, f.fd(), f.map(), f.len(), 50);
    struct Case {
      std::int64_t offset, extra, want_len;
    } cases[] = {
        {0, 0, unit},
        {10, 20, unit - 10 + 20},
        {unit - 1, 4096, 1 + 50},
        {2 * kSegment + 90, 40, 10},
        {2 * kSegment + 99, 0, 1},
    };
    for (const Case &c : cases) {
      Stretch s = reader.read(c.offset, c.extra);
      ASSERT_EQ(s.len, c.want_len) << tbtest::method_name(method) << " at " << c.offset;
      EXPECT_TRUE(std::equal(s.bytes, s.bytes + s.len, bytes.begin() + c.offset));
    }
  }
}

// A descriptor that reads fewer bytes than the mapping holds (the file was
// cut short underneath), or none at all: the reader stops with why, instead of
// handing out the mapped pages behind them, which would raise SIGBUS.
TEST(StretchReader, AShortOrFailedReadStopsThePass) {
  const Bytes bytes = random_bytes(static_cast<std::size_t>(2 * kSegment), 5);
  MemFile f(bytes);
  MemFile shorter(Bytes(bytes.begin(), bytes.begin() + kSegment + 10));
  const std::string self = "/proc/self/fd/" + std::to_string(f.fd());
  const int write_only = open(self.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(write_only, 0);
  struct Case {
    int fd;
    std::int64_t stops_at;
    int failure;
  } cases[] = {
      {shorter.fd(), kSegment, StretchReader::kCutShort},
      {write_only, 0, EBADF},
  };
  for (const Case &c : cases) {
    TuningScope scope(tuning(ReadMethod::pread, 12));
    ReadChooser chooser;
    StretchReader reader(chooser, c.fd, f.map(), f.len(), 0);
    std::int64_t off = 0;
    for (; off < f.len();) {
      Stretch s = reader.read(off, 0);
      if (s.bytes == nullptr) break;
      EXPECT_EQ(reader.failure(), 0);
      EXPECT_NE(s.bytes, f.map() + off) << off;
      EXPECT_TRUE(std::equal(s.bytes, s.bytes + s.len, bytes.begin() + off));
      off += s.len;
    }
    EXPECT_EQ(off, c.stops_at);
    EXPECT_EQ(reader.failure(), c.failure);
  }
  close(write_only);
}

}  // namespace
