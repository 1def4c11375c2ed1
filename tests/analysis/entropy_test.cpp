// The entropy profile: exact texts of small files, and larger files against
// a plain computation over the same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/comma_locale.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;

// Eight chunks of min(len / 8, 2 MiB) bytes, counted one byte at a time.
std::string plain_profile(const Bytes &bytes) {
  std::int64_t len = static_cast<std::int64_t>(bytes.size());
  // Integer division leaves up to 7 bytes at the end unsampled: 20 bytes give chunks of 2 and a
  // sample of 16. Under 8 bytes the chunk is 0 and nothing is counted.
  std::int64_t c = std::min<std::int64_t>(len / 8, 2097152);
  std::vector<unsigned long long> overall(256, 0);
  // A byte's entropy is at most 8 bits, so the first chunk always replaces the starting 100.
  double lo = 100.0, hi = 0.0, sum = 0.0;
  for (int k = 0; k < 8; ++k) {
    std::vector<unsigned long long> hist(256, 0);
    for (std::int64_t i = 0; i < c; ++i) ++hist[bytes[k * c + i]];
    double h = 0.0;
    for (int v = 0; v < 256; ++v) {
      // This avoids log2(0), and with empty chunks it also avoids dividing by zero, because every
      // count is then 0.
      if (hist[v] == 0) continue;
      double p = static_cast<double>(hist[v]) / static_cast<double>(c);
      h -= std::log2(p) * p;
      overall[v] += hist[v];
    }
    lo = std::min(lo, h);
    hi = std::max(hi, h);
    sum += h;
  }
  std::string buckets;
  for (int i = 0; i < 16; ++i) {
    if (i > 0) buckets += ',';
    // A bucket is the count of one value, 0x00, 0x10 up to 0xf0, not of a range of sixteen. The
    // bytes 0 to 7 therefore give 1 in the first bucket and 0 elsewhere.
    buckets += std::to_string(overall[16 * i]);
  }
  char text[1024];
  // The average is the mean of the eight chunk entropies, not the entropy of all sampled bytes
  // together. For the 256 ascending values each chunk holds 32 distinct bytes, which gives 5 bits,
  // where the whole would give 8.
  std::snprintf(text, sizeof text,
                "{\"entropy_avg\":%.4f,\"entropy_min\":%.4f,\"entropy_max\":%.4f,\"buckets\":[%s],"
                "\"sampled_bytes\":%lld}",
                sum / 8.0, lo, hi, buckets.c_str(), static_cast<long long>(8 * c));
  return text;
}

class Entropy : public ::testing::Test {
 protected:
  // Closes the library's one global file even when an assertion ends a test early, and does so
  // before dir is destroyed.
  void TearDown() override { tb_close(); }
  // Returns a copy, because the library's own text is emptied by tb_close. Each call rewrites the
  // same file "f", so callers close it before they ask for another profile.
  std::string profile_of(const Bytes &bytes) {
    EXPECT_EQ(tb_open(dir.write("f", bytes).c_str()), 0) << tb_last_error();
    return tb_entropy_json();
  }
  tbtest::TempDir dir;
};

Bytes ascending(int n) {
  Bytes b(n);
  for (int i = 0; i < n; ++i) b[i] = static_cast<unsigned char>(i);
  return b;
}

TEST_F(Entropy, ExactTextsOfSmallFiles) {
  // The chunks are pairs: four of 0,0 with no entropy and four of 0,1 with one bit, hence the
  // average of 0.5. The twelve zeros land in the first bucket, and the ones belong to no bucket.
  Bytes sixteen = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1};
  struct Case {
    const char *name;
    Bytes bytes;
    const char *text;
  };
  // The empty file has a text of its own with one decimal, "0.0", while three bytes, also with
  // nothing sampled, print four. plain_profile always prints four, so it can't stand in for the
  // empty case.
  const std::vector<Case> cases = {
      {"empty", {},
       "{\"entropy_avg\":0.0,\"entropy_min\":0.0,\"entropy_max\":0.0,\"buckets\":[0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0],"
       "\"sampled_bytes\":0}"},
      {"three bytes", {5, 5, 5},
       "{\"entropy_avg\":0.0000,\"entropy_min\":0.0000,\"entropy_max\":0.0000,\"buckets\":[0,0,0,0,0,0,0,0,0,0,0,0,0,"
       "0,0,0],\"sampled_bytes\":0}"},
      {"eight bytes", ascending(8),
       "{\"entropy_avg\":0.0000,\"entropy_min\":0.0000,\"entropy_max\":0.0000,\"buckets\":[1,0,0,0,0,0,0,0,0,0,0,0,0,"
       "0,0,0],\"sampled_bytes\":8}"},
      {"all 256 values", ascending(256),
       "{\"entropy_avg\":5.0000,\"entropy_min\":5.0000,\"entropy_max\":5.0000,\"buckets\":[1,1,1,1,1,1,1,1,1,1,1,1,1,"
       "1,1,1],\"sampled_bytes\":256}"},
      {"sixteen bytes", sixteen,
       "{\"entropy_avg\":0.5000,\"entropy_min\":0.0000,\"entropy_max\":1.0000,\"buckets\":[12,0,0,0,0,0,0,0,0,0,0,0,0,"
       "0,0,0],\"sampled_bytes\":16}"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(profile_of(c.bytes), c.text);
    tb_close();
  }
  EXPECT_EQ(std::strlen(cases[0].text), 117u);
}

TEST_F(Entropy, FullStopsUnderACommaLocale) {
  Bytes sixteen = {0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 1, 0, 1, 0, 1};
  ASSERT_EQ(tb_open(dir.write("f", sixteen).c_str()), 0);
  tbtest::CommaLocale comma;
  // If the locale had not taken effect, the full stops below would prove nothing.
  ASSERT_TRUE(tbtest::CommaLocale::active());
  EXPECT_STREQ(tb_entropy_json(),
               "{\"entropy_avg\":0.5000,\"entropy_min\":0.0000,\"entropy_max\":1.0000,\"buckets\":[12,0,0,0,0,0,0,0,0,0,"
               "0,0,0,0,0,0],\"sampled_bytes\":16}");
}

TEST_F(Entropy, MatchesPlainComputation) {
  Bytes twenty = tbtest::random_bytes(20, 3);
  // Chunks of very different spread: a constant stretch, text-like bytes,
  // a small alphabet and random bytes, with values that fall in buckets.
  Bytes mixed(8 * 40000 + 5);
  // Each 40000-byte stretch is exactly one chunk, as 320005 / 8 is 40000. The last five bytes fall
  // outside the sample.
  for (std::size_t i = 0; i < mixed.size(); ++i) {
    std::size_t chunk = i / 40000;
    mixed[i] = chunk < 2   ? 0x20
               : chunk < 4 ? static_cast<unsigned char>("the quick brown fox "[i % 20])
               : chunk < 6 ? static_cast<unsigned char>((i * i) % 7 * 16)
                           : static_cast<unsigned char>(std::rand());
  }
  const std::vector<Bytes> files = {
      twenty, tbtest::random_bytes(1 << 20, 9), mixed, ascending(255), Bytes(4099, 0xf0),
  };
  for (const Bytes &b : files) {
    SCOPED_TRACE(b.size());
    std::string text = profile_of(b);
    EXPECT_EQ(text, plain_profile(b));
    tb_close();
  }
  EXPECT_NE(profile_of(twenty).find("\"sampled_bytes\":16}"), std::string::npos);
}

// Shannon entropy of bytes [from, from + n), one byte at a time.
double plain_entropy(const Bytes &bytes, std::size_t from, std::size_t n) {
  std::vector<unsigned long long> hist(256, 0);
  for (std::size_t i = from; i < from + n; ++i) ++hist[bytes[i]];
  double h = 0.0;
  for (int v = 0; v < 256; ++v) {
    if (hist[v] == 0) continue;
    double p = static_cast<double>(hist[v]) / static_cast<double>(n);
    h -= std::log2(p) * p;
  }
  return h;
}

// The summary's "entropy_avg": the first MiB, and the last when the file
// is longer than two.
std::string plain_summary_entropy(const Bytes &bytes) {
  const std::size_t block = std::min<std::size_t>(bytes.size(), 1 << 20);
  double h = plain_entropy(bytes, 0, block);
  // Up to and including 2 MiB only the first block counts, so the second half of a 2 MiB file has
  // no effect. Above that the two blocks' entropies are averaged, rather than their counts being
  // joined.
  if (bytes.size() > 2 * block) h = (plain_entropy(bytes, bytes.size() - block, block) + h) * 0.5;
  char text[64];
  // The key and the closing comma are part of the text, so a search for it in the summary matches
  // the whole number and not just its first digits.
  std::snprintf(text, sizeof text, "\"entropy_avg\":%.4f,", h);
  return text;
}

// Files of data and holes (left unwritten) of 64 KiB to 3 MiB: the profile
// and the summary count the holes' zeros without reading them, and must give
// what a count of every byte gives.
TEST_F(Entropy, HolesCountAsTheirZeros) {
  std::mt19937 rng(5);
  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE(round);
    Bytes bytes;
    std::vector<std::pair<std::size_t, std::size_t>> data;  // written ranges
    // The target of 1 to 20 MiB is drawn again at each check, so the final lengths vary widely
    // between rounds.
    while (bytes.size() < (std::size_t{1} << 20) * (1 + rng() % 20)) {
      const std::size_t from = bytes.size(), n = 4096 * (16 + rng() % 750);
      bytes.resize(from + n, 0);
      if (rng() % 2 == 0) continue;  // a hole
      const unsigned alphabet = 1 + rng() % 256;
      // Bytes are multiples of 16 after the cut to eight bits, so all written data shows in the
      // buckets. An alphabet of 1 writes real zeros, which must count the same as a hole's.
      for (std::size_t i = from; i < from + n; ++i) bytes[i] = static_cast<unsigned char>(rng() % alphabet * 16);
      data.push_back({from, n});
    }
    // Half the files lose up to 4095 bytes, so that most of those don't end on a 4096-byte
    // boundary.
    if (rng() % 2) bytes.resize(bytes.size() - rng() % 4096);
    const std::string path = dir.file("sparse");
    {
      // Empties the file left by the round before; otherwise its data would remain where this
      // round wants holes.
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
    }
    // Extends the empty file to its full length without writing data, so whatever the loop below
    // doesn't write stays a hole, even at the end.
    ASSERT_EQ(truncate(path.c_str(), static_cast<off_t>(bytes.size())), 0);
    const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    for (auto [from, n] : data) {
      // The last range may reach past the shortened end, so it is clipped. The inner min keeps the
      // unsigned subtraction from wrapping.
      n = std::min(n, bytes.size() - std::min(from, bytes.size()));
      ASSERT_EQ(pwrite(fd, bytes.data() + from, n, static_cast<off_t>(from)), static_cast<ssize_t>(n));
    }
    close(fd);
    ASSERT_EQ(tb_open(path.c_str()), 0) << tb_last_error();
    EXPECT_EQ(tb_entropy_json(), plain_profile(bytes)) << bytes.size() << " bytes";
    EXPECT_NE(std::string(tb_info_json()).find(plain_summary_entropy(bytes)), std::string::npos)
        << tb_info_json() << " against " << plain_summary_entropy(bytes);
    tb_close();
  }
}

TEST_F(Entropy, SampleStopsAtSixteenMebibytes) {
  // Around the size where the chunk stops growing; the bytes past 16 MiB
  // differ, so measuring them would show in the buckets.
  for (std::size_t len : {16777216ul, 16777223ul, 16777224ul, 16777240ul}) {
    SCOPED_TRACE(len);
    Bytes b = tbtest::random_bytes(len, static_cast<std::uint32_t>(len));
    std::fill(b.begin() + 16777216, b.end(), 0);
    std::string text = profile_of(b);
    EXPECT_EQ(text, plain_profile(b));
    EXPECT_NE(text.find("\"sampled_bytes\":16777216}"), std::string::npos) << text;
    tb_close();
  }
}

TEST_F(Entropy, IgnoresStagedEdits) {
  Bytes b = tbtest::random_bytes(4096, 5);
  ASSERT_EQ(tb_open_rw(dir.write("f", b).c_str()), 0);
  std::string before = tb_entropy_json();
  ASSERT_EQ(tb_write(std::string(4096, '0').c_str(), 0), 0) << tb_last_error();
  // The inserted text is hex, so it adds two bytes and the edited size becomes 4098. The profile
  // must still be that of the 4096 bytes on disk.
  ASSERT_EQ(tb_insert("ffff", 100), 0) << tb_last_error();
  ASSERT_EQ(tb_file_size(), 4098);
  EXPECT_EQ(tb_entropy_json(), before);
  EXPECT_EQ(before, plain_profile(b));
}

TEST_F(Entropy, NoFileOpen) {
  ASSERT_EQ(tb_open(dir.write("f", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}).c_str()), 0);
  const char *text = tb_entropy_json();
  ASSERT_STRNE(text, "");
  tb_close();
  // This compares pointers, not texts: the call after closing returns the same buffer, now
  // emptied, so a pointer kept from before stays readable.
  EXPECT_EQ(tb_entropy_json(), text);
  EXPECT_STREQ(text, "");
  EXPECT_STREQ(tb_last_error(), "no file open");
}

}  // namespace
