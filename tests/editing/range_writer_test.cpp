// The save's writer against the plain concatenation of the pieces: ranges of
// the logical file written at their offsets (the bytes between them left as
// they were), pieces of the mapping read with pread or from memory, from the
// file or from where their old bytes were put aside, buffers smaller and
// larger than the pieces, a descriptor that reads less than the mapping holds
// (which fails the write rather than copy mapped pages that would raise
// SIGBUS), and the holes of the source left unwritten in a new file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "editing/checksum.h"
#include "editing/range_writer.h"
#include "support/read_methods.h"
#include "support/temp_files.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes contents(int fd) {
  Bytes out(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
  if (!out.empty()) {
    EXPECT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  }
  return out;
}

TEST(RangeWriter, WritesTheRangesOfThePiecesWhateverTheBufferAndSource) {
  std::mt19937_64 rng(2024);
  Bytes file(3 << 20);
  for (auto &b : file) b = static_cast<unsigned char>(rng());
  tbtest::MemFile source(file);
  // Cut short underneath: pread reaches only the first MiB.
  constexpr std::size_t kCut = 1 << 20;
  tbtest::MemFile cut(Bytes(file.begin(), file.begin() + kCut));
  // The old bytes from kAside on, put aside at kAt of another file.
  constexpr std::size_t kAside = 2 << 20, kAt = 4096;
  Bytes aside_bytes(kAt + file.size() - kAside, 0);
  std::copy(file.begin() + kAside, file.end(), aside_bytes.begin() + kAt);
  tbtest::MemFile aside(aside_bytes);
  std::vector<Bytes> journal_bytes(200);
  for (auto &j : journal_bytes) {
    j.resize(rng() % 70);
    for (auto &b : j) b = static_cast<unsigned char>(rng());
  }
  for (int round = 0; round < 6; ++round) {
    // Ranges of the mapping of every length, between journal bytes.
    std::vector<Piece> pieces;
    Bytes logical;
    bool past_the_cut = false;  // some bytes of the mapping lie beyond what `cut` holds
    for (int k = 0; k < 60; ++k) {
      if (rng() % 2) {
        const Bytes &j = journal_bytes[rng() % journal_bytes.size()];
        pieces.push_back({j.data(), static_cast<std::int64_t>(j.size())});
        logical.insert(logical.end(), j.begin(), j.end());
      } else {
        std::size_t len = rng() % 4 == 0 ? rng() % (1 << 20) : rng() % 5000;
        std::size_t at = rng() % (file.size() - len);
        past_the_cut = past_the_cut || (len > 0 && at + len > kCut);
        pieces.push_back({source.map() + at, static_cast<std::int64_t>(len)});
        logical.insert(logical.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                       file.begin() + static_cast<std::ptrdiff_t>(at + len));
      }
    }
    // The whole of it in round 0, else a few ranges with gaps.
    std::vector<ByteRange> ranges;
    const auto n = static_cast<std::int64_t>(logical.size());
    if (round == 0) {
      ranges = {{0, n}};
    } else {
      for (std::int64_t at = static_cast<std::int64_t>(rng() % 1000); at < n;) {
        const std::int64_t end = std::min<std::int64_t>(n, at + 1 + static_cast<std::int64_t>(rng() % 300000));
        ranges.push_back({at, end});
        at = end + 1 + static_cast<std::int64_t>(rng() % 200000);
      }
    }
    // What the destination holds afterwards: 0xee where no range wrote.
    Bytes want(logical.size(), 0xee);
    for (const ByteRange &r : ranges)
      std::copy(logical.begin() + r.begin, logical.begin() + r.end, want.begin() + r.begin);
    Checksum sum_want;
    for (const ByteRange &r : ranges) sum_want.add(logical.data() + r.begin, r.len());

    for (ReadMethod method : {ReadMethod::automatic, ReadMethod::map}) {
      for (std::int64_t buffer : {std::int64_t{61}, std::int64_t{4099}, std::int64_t{1} << 20}) {
        for (const char *from : {"whole", "cut", "none", "aside"}) {
          if (buffer == 61 && round > 1) continue;  // a write per 61 bytes: two rounds are enough
          ReadTuning t;
          t.method = method;
          t.save_buffer = buffer;
          tbtest::TuningScope scope(t);
          const std::string f = from;
          BaseSource src;
          src.fd = f == "whole" || f == "aside" ? source.fd() : f == "cut" ? cut.fd() : -1;
          src.map = source.map();
          src.map_len = source.len();
          if (f == "aside") {
            src.aside = aside.fd();
            src.from = kAside;
            src.at = kAt;
          }
          const int out = memfd_create("tbhex-out", MFD_CLOEXEC);
          ASSERT_GE(out, 0);
          const Bytes filler(logical.size(), 0xee);
          ASSERT_EQ(write(out, filler.data(), filler.size()), static_cast<ssize_t>(filler.size()));
          Checksum sum;
          const int err = tq_write_pieces(out, pieces, ranges, src, &sum);
          const std::string how = std::string(tbtest::method_name(method)) + ", buffer " + std::to_string(buffer) +
                                  ", source " + f + ", round " + std::to_string(round);
          // The map method reads every byte from memory, the descriptor unused.
          const bool cut_short = f == "cut" && method != ReadMethod::map && past_the_cut;
          if (cut_short) {
            EXPECT_EQ(err, kSourceCutShort) << how;
          } else {
            EXPECT_EQ(err, 0) << how;
            EXPECT_TRUE(contents(out) == want) << how;
            EXPECT_EQ(sum.value(), sum_want.value()) << how;
          }
          close(out);
        }
      }
    }
  }
}

// A new file written from a sparse source takes no room for the source's
// holes, reads the same, and feeds the holes' zeros to the checksum.
TEST(RangeWriter, HolesOfTheSourceStayHolesInANewFile) {
  tbtest::TempDir dir;
  constexpr std::int64_t kMiB = 1 << 20, kSize = 64 * kMiB;
  const std::string path = dir.file("sparse");
  int src = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(src, 0);
  ASSERT_EQ(ftruncate(src, kSize), 0);
  Bytes data(kMiB, 0x5a);
  for (std::int64_t at : {std::int64_t{0}, 20 * kMiB, 63 * kMiB})
    ASSERT_EQ(pwrite(src, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
  ASSERT_EQ(fsync(src), 0);
  struct stat before {};
  ASSERT_EQ(fstat(src, &before), 0);
  if (before.st_blocks * 512 >= kSize / 2) GTEST_SKIP() << "the file system keeps no holes here";
  void *map = mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE, src, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto *base = static_cast<const unsigned char *>(map);
  const Bytes head = {1, 2, 3};
  // An insertion at 0, then the whole source.
  const std::vector<Piece> pieces = {{head.data(), 3}, {base, kSize}};
  BaseSource from;
  from.fd = src;
  from.map = base;
  from.map_len = kSize;
  from.holes = Holes::kSkip;
  const std::string out_path = dir.file("out");
  int out = open(out_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(out, 0);
  Checksum sum;
  ASSERT_EQ(tq_write_pieces(out, pieces, {{0, kSize + 3}}, from, &sum), 0);
  ASSERT_EQ(ftruncate(out, kSize + 3), 0);
  struct stat after {};
  ASSERT_EQ(fstat(out, &after), 0);
  // Each data extent, shifted by 3 bytes, may take one more block at each edge.
  EXPECT_LE(after.st_blocks * 512, before.st_blocks * 512 + 6 * 4096);
  Bytes got = contents(out);
  Bytes want(head);
  want.insert(want.end(), base, base + kSize);
  EXPECT_TRUE(got == want);
  Checksum sum_want;
  sum_want.add(want.data(), static_cast<std::int64_t>(want.size()));
  EXPECT_EQ(sum.value(), sum_want.value());
  munmap(map, kSize);
  close(out);
  close(src);
}

// A destination that refuses the bytes reports the write's errno.
TEST(RangeWriter, ReportsTheFailingWrite) {
  Bytes file(100000, 7);
  tbtest::MemFile source(file);
  std::vector<Piece> pieces = {{source.map(), source.len()}};
  BaseSource from;
  from.fd = source.fd();
  from.map = source.map();
  from.map_len = source.len();
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  EXPECT_EQ(tq_write_pieces(pipe_fds[1], pieces, {{0, source.len()}}, from, nullptr), ESPIPE);
  close(pipe_fds[0]);
  close(pipe_fds[1]);
}

// The checksum does not depend on how the bytes are cut into pieces, and sees
// a change of any one byte.
TEST(RangeWriter, TheChecksumIsTheSameWhateverTheCutsAndSeesAChangedByte) {
  std::mt19937_64 rng(7);
  Bytes bytes(10000);
  for (auto &b : bytes) b = static_cast<unsigned char>(rng());
  Checksum whole;
  whole.add(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  for (int round = 0; round < 20; ++round) {
    Checksum cut;
    for (std::size_t at = 0; at < bytes.size();) {
      const std::size_t n = std::min<std::size_t>(bytes.size() - at, rng() % 100);
      cut.add(bytes.data() + at, static_cast<std::int64_t>(n));
      at += n;
    }
    EXPECT_EQ(cut.value(), whole.value());
    Bytes changed = bytes;
    changed[rng() % changed.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
    Checksum other;
    other.add(changed.data(), static_cast<std::int64_t>(changed.size()));
    EXPECT_NE(other.value(), whole.value());
  }
  Checksum zeros, zeros_added;
  const Bytes z(5000, 0);
  zeros.add(z.data(), 5000);
  zeros_added.add_zeros(5000);
  EXPECT_EQ(zeros.value(), zeros_added.value());
}

}  // namespace
