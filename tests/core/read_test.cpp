// tb_read and tb_version through the exported functions: the order of the
// refusals, the edges of the logical file, and reads across the pieces of
// random journals against the plain model.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "support/logical_model.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;

class Read : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes = tbtest::random_bytes(1000, 21);
    file = dir.write("f", bytes);
  }
  void TearDown() override { tb_close(); }
  tbtest::TempDir dir;
  Bytes bytes;
  std::string file;
};

struct BadRead {
  const char *name;
  bool open;
  std::int64_t offset;
  bool null_buffer;
  std::int64_t len;
  const char *message;
};

TEST_F(Read, RefusalsInTheDocumentedOrderWriteNothing) {
  const std::vector<BadRead> cases = {
      {"no file, all wrong", false, -1, true, -1, "no file open"},
      {"no file", false, 0, false, 10, "no file open"},
      {"null buffer before negatives", true, -1, true, -1, "NULL buffer"},
      {"null buffer of length 0", true, 0, true, 0, "NULL buffer"},
      {"negative offset", true, -1, false, 10, "negative offset or length"},
      {"most negative offset", true, INT64_MIN, false, 0, "negative offset or length"},
      {"negative length", true, 0, false, -1, "negative offset or length"},
      {"most negative length", true, 500, false, INT64_MIN, "negative offset or length"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.open) {
      ASSERT_EQ(tb_open_rw(file.c_str()), 0);
      ASSERT_EQ(tb_write("00", 0), 0);
    } else {
      tb_close();
    }
    Bytes dst(16, 0x5a);
    EXPECT_EQ(tb_read(c.offset, c.null_buffer ? nullptr : dst.data(), c.len), -1);
    EXPECT_STREQ(tb_last_error(), c.message);
    EXPECT_EQ(dst, Bytes(16, 0x5a));
    if (c.open) {
      EXPECT_EQ(tb_file_size(), 1000);
    }
  }
}

TEST_F(Read, EdgesOfTheLogicalFile) {
  ASSERT_EQ(tb_open(file.c_str()), 0);
  Bytes dst(2000, 0x5a);
  // Length 0, at the end, past it and far past it: nothing copied.
  for (std::int64_t at : {std::int64_t{0}, std::int64_t{999}, std::int64_t{1000}, std::int64_t{1001}, INT64_MAX}) {
    EXPECT_EQ(tb_read(at, dst.data(), 0), 0) << at;
  }
  for (std::int64_t at : {std::int64_t{1000}, std::int64_t{5000}, INT64_MAX})
    EXPECT_EQ(tb_read(at, dst.data(), 16), 0) << at;
  EXPECT_EQ(dst, Bytes(2000, 0x5a));
  // A length past the end, up to the largest one, is cut at the end.
  EXPECT_EQ(tb_read(990, dst.data(), INT64_MAX), 10);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 10), Bytes(bytes.end() - 10, bytes.end()));
  EXPECT_EQ(dst[10], 0x5a);
  EXPECT_EQ(tb_read(0, dst.data(), 2000), 1000);
  EXPECT_EQ(Bytes(dst.begin(), dst.begin() + 1000), bytes);
  EXPECT_EQ(dst[1000], 0x5a);

  std::string empty = dir.write("empty", Bytes{});
  ASSERT_EQ(tb_open(empty.c_str()), 0);
  EXPECT_EQ(tb_read(0, dst.data(), 16), 0);
  // Success leaves an earlier message alone.
  EXPECT_EQ(tb_read(-1, dst.data(), 1), -1);
  EXPECT_EQ(tb_read(0, dst.data(), 1), 0);
  EXPECT_STREQ(tb_last_error(), "negative offset or length");
}

// Reads of every size and position, each checked against the model, while
// the journal grows and some views build the pieces in between.
TEST_F(Read, ReadsAcrossPiecesMatchTheModel) {
  std::mt19937_64 rng(0xbead);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes base = tbtest::random_bytes(rng() % 3000, static_cast<std::uint32_t>(round));
    std::string path = dir.write("m", base);
    ASSERT_EQ(tb_open_rw(path.c_str()), 0);
    std::vector<tbtest::ModelEdit> journal;
    for (int k = 0; k < 80; ++k) {
      Bytes want = tbtest::model_materialize(base, journal);
      const auto cur = static_cast<std::int64_t>(want.size());
      tbtest::ModelEdit e{static_cast<tbtest::ModelKind>(rng() % 3), cur > 0 ? static_cast<std::int64_t>(rng() % (cur + 2)) : 0, {}, 0};
      if (e.kind == tbtest::kDelete) {
        e.len = static_cast<std::int64_t>(rng() % 64);
        ASSERT_EQ(tb_delete(e.offset, e.len), 0);
      } else {
        e.data = tbtest::random_bytes(1 + rng() % 40, static_cast<std::uint32_t>(rng()));
        char hex[200] = "";
        for (std::size_t i = 0; i < e.data.size(); ++i) std::snprintf(hex + 2 * i, 3, "%02x", e.data[i]);
        ASSERT_EQ(e.kind == tbtest::kWrite ? tb_write(hex, e.offset) : tb_insert(hex, e.offset), 0);
      }
      journal.push_back(e);
      want = tbtest::model_materialize(base, journal);
      for (int r = 0; r < 4; ++r) {
        const auto size = static_cast<std::int64_t>(want.size());
        const std::int64_t at = static_cast<std::int64_t>(rng() % (size + 20));
        const std::int64_t len = static_cast<std::int64_t>(rng() % 300);
        Bytes got(static_cast<std::size_t>(len) + 1, 0x5a);
        const std::int64_t expect = at >= size ? 0 : std::min(len, size - at);
        ASSERT_EQ(tb_read(at, got.data(), len), expect) << at << "+" << len;
        ASSERT_EQ(Bytes(got.begin(), got.begin() + expect), Bytes(want.begin() + std::min(at, size), want.begin() + std::min(at, size) + expect));
        ASSERT_EQ(got[static_cast<std::size_t>(expect)], 0x5a) << "wrote past what it copied";
      }
    }
  }
}

// A file of data and holes (left unwritten): long reads skip the holes and
// give their zeros, short ones read them; with edits staged, and into
// buffers on and off a cache line, every read gives the file's bytes.
TEST_F(Read, HolesReadAsZeros) {
  std::mt19937 rng(31);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    Bytes want;
    std::vector<std::pair<std::size_t, std::size_t>> data;
    while (want.size() < (std::size_t{4} << 20)) {
      const std::size_t from = want.size(), n = 4096 * (1 + rng() % 300);
      want.resize(from + n, 0);
      if (rng() % 2 == 0) continue;  // a hole
      for (std::size_t i = from; i < from + n; ++i) want[i] = static_cast<unsigned char>(rng());
      data.push_back({from, n});
    }
    if (rng() % 2) want.resize(want.size() - rng() % 4096);
    const std::string path = dir.file("sparse");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
    }
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(want.size())), 0);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (auto [from, n] : data) {
      n = std::min(n, want.size() - std::min(from, want.size()));
      ASSERT_EQ(pwrite(fd, want.data() + from, n, static_cast<off_t>(from)), static_cast<ssize_t>(n));
    }
    close(fd);
    ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
    if (round % 2 == 1) {
      // An insertion near the start: the rest of the file is one long piece.
      ASSERT_EQ(tb_insert("aa bb", 100), 0);
      want.insert(want.begin() + 100, {0xaa, 0xbb});
    }
    Bytes got(want.size() + 64);
    for (int k = 0; k < 12; ++k) {
      const std::size_t from = k == 0 ? 0 : rng() % want.size();
      const std::size_t n = k == 0 ? want.size() : rng() % 2 ? rng() % (want.size() - from + 1) : rng() % 5000;
      unsigned char *dst = got.data() + (k % 3 == 0 ? 0 : 1 + rng() % 63);
      ASSERT_EQ(tb_read(static_cast<std::int64_t>(from), dst, static_cast<std::int64_t>(n)),
                static_cast<std::int64_t>(std::min(n, want.size() - from)))
          << tb_last_error();
      ASSERT_TRUE(std::equal(dst, dst + n, want.begin() + static_cast<std::ptrdiff_t>(from)))
          << n << " bytes from " << from;
    }
    tb_close();
  }
}

TEST(Version, IsTheProjectVersionAndNeedsNoFile) {
  tb_close();
  const std::string before = tb_last_error();
  EXPECT_STREQ(tb_version(), TBHEX_TEST_PROJECT_VERSION);
  EXPECT_EQ(tb_last_error(), before);
  // The file the tests load is named after the same version.
  const char *lib = std::getenv("TBHEX_LIB");
  ASSERT_NE(lib, nullptr);
  char real[PATH_MAX];
  ASSERT_NE(realpath(lib, real), nullptr);
  const std::string name = std::string(real).substr(std::string(real).rfind('/') + 1);
  EXPECT_EQ(name, std::string("libtbhex.so.") + tb_version());
}

}  // namespace
