// The save's writer against the plain concatenation of the pieces: pieces of
// the mapping read with pread or from memory, journal bytes, buffers smaller
// and larger than the pieces, and a descriptor that reads less than the
// mapping holds (which fails the write rather than copy mapped pages that
// would raise SIGBUS).
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "editing/piece_writer.h"
#include "support/read_methods.h"

namespace {

using Bytes = std::vector<unsigned char>;

Bytes written(int fd) {
  Bytes out(static_cast<std::size_t>(lseek(fd, 0, SEEK_END)));
  if (!out.empty()) {
    EXPECT_EQ(pread(fd, out.data(), out.size(), 0), static_cast<ssize_t>(out.size()));
  }
  return out;
}

TEST(PieceWriter, WritesThePiecesInOrderWhateverTheBufferAndSource) {
  std::mt19937_64 rng(2024);
  Bytes file(3 << 20);
  for (auto &b : file) b = static_cast<unsigned char>(rng());
  tbtest::MemFile source(file);
  // Cut short underneath: pread reaches only the first MiB.
  constexpr std::size_t kCut = 1 << 20;
  tbtest::MemFile cut(Bytes(file.begin(), file.begin() + kCut));
  std::vector<Bytes> journal_bytes(200);
  for (auto &j : journal_bytes) {
    j.resize(rng() % 70);
    for (auto &b : j) b = static_cast<unsigned char>(rng());
  }
  for (int round = 0; round < 6; ++round) {
    // Ranges of the mapping of every length, between journal bytes.
    std::vector<Piece> pieces;
    Bytes want;
    bool past_the_cut = false;  // some bytes of the mapping lie beyond what `cut` holds
    for (int k = 0; k < 60; ++k) {
      if (rng() % 2) {
        const Bytes &j = journal_bytes[rng() % journal_bytes.size()];
        pieces.push_back({j.data(), static_cast<std::int64_t>(j.size())});
        want.insert(want.end(), j.begin(), j.end());
      } else {
        std::size_t len = rng() % 4 == 0 ? rng() % (1 << 20) : rng() % 5000;
        std::size_t at = rng() % (file.size() - len);
        past_the_cut = past_the_cut || (len > 0 && at + len > kCut);
        pieces.push_back({source.map() + at, static_cast<std::int64_t>(len)});
        want.insert(want.end(), file.begin() + static_cast<std::ptrdiff_t>(at),
                    file.begin() + static_cast<std::ptrdiff_t>(at + len));
      }
    }
    for (ReadMethod method : {ReadMethod::automatic, ReadMethod::map}) {
      for (std::int64_t buffer : {std::int64_t{61}, std::int64_t{4099}, std::int64_t{1} << 20}) {
        for (int fd : {source.fd(), cut.fd(), -1}) {
          ReadTuning t;
          t.method = method;
          t.save_buffer = buffer;
          tbtest::TuningScope scope(t);
          if (buffer == 61 && round > 0) continue;  // a write per 61 bytes: one round is enough
          int out = memfd_create("tbhex-out", MFD_CLOEXEC);
          ASSERT_GE(out, 0);
          int err = tq_write_pieces(out, pieces, MappedSource{fd, source.map(), source.len()});
          const std::string how = std::string(tbtest::method_name(method)) + ", buffer " + std::to_string(buffer) +
                                  ", source " + (fd == source.fd() ? "whole" : fd < 0 ? "none" : "cut") +
                                  ", round " + std::to_string(round);
          // The map method reads every byte from memory, the descriptor unused.
          const bool cut_short = fd == cut.fd() && method != ReadMethod::map && past_the_cut;
          EXPECT_EQ(err, cut_short ? kSourceCutShort : 0) << how;
          if (!cut_short) {
            EXPECT_TRUE(written(out) == want) << how;
          }
          close(out);
        }
      }
    }
  }
}

// A target that refuses the bytes reports the write's errno.
TEST(PieceWriter, ReportsTheFailingWrite) {
  Bytes file(100000, 7);
  tbtest::MemFile source(file);
  std::vector<Piece> pieces = {{source.map(), source.len()}};
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  close(pipe_fds[0]);  // nobody reads: EPIPE (SIGPIPE ignored below)
  signal(SIGPIPE, SIG_IGN);
  EXPECT_EQ(tq_write_pieces(pipe_fds[1], pieces, MappedSource{source.fd(), source.map(), source.len()}), EPIPE);
  close(pipe_fds[1]);
}

}  // namespace
