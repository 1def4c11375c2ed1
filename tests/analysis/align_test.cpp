// The aligned comparison through the engine's functions: random pairs made
// by inserts, deletes and replaces, a moved block, two versions of the
// library itself, the small cases whose operations are known, and the
// failures with what each leaves in the table.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/align_model.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::AlignedOp;
using tbtest::Bytes;

Bytes random_bytes(std::mt19937_64 &rng, std::size_t n) {
  Bytes b(n);
  for (auto &x : b) x = static_cast<unsigned char>(rng());
  return b;
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes r;
  for (const Bytes &p : parts) r.insert(r.end(), p.begin(), p.end());
  return r;
}

class Align : public ::testing::Test {
 protected:
  void TearDown() override { tb_close(); }

  // Opens `a` as the file, aligns it with `b`, checks the alignment against
  // both and returns its operations.
  std::vector<AlignedOp> align(const Bytes &a, const Bytes &b) {
    const std::string pa = dir.write("a", a), pb = dir.write("b", b);
    EXPECT_EQ(tb_open(pa.c_str()), 0) << tb_last_error();
    EXPECT_EQ(tb_align(pb.c_str()), 0) << tb_last_error();
    std::vector<AlignedOp> ops = tbtest::stored_ops();
    totals = tbtest::stored_totals();
    tbtest::check_alignment(ops, totals, a, b);
    return ops;
  }

  tbtest::TempDir dir;
  tbtest::Totals totals{};
};

// A length from 1 byte to `most`, every order of magnitude as likely.
std::size_t edit_length(std::mt19937_64 &rng, std::size_t most) {
  std::uniform_real_distribution<double> e(0.0, std::log(static_cast<double>(most)));
  return std::max<std::size_t>(1, static_cast<std::size_t>(std::exp(e(rng))));
}

TEST_F(Align, RandomEditsOfOneByteToOneMebibyteRebuildTheOtherFile) {
  for (unsigned seed = 1; seed <= 8; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937_64 rng(seed);
    // Random bytes with stretches that repeat (zeros, a line of text), where
    // the same window of bytes occurs many times.
    Bytes a = random_bytes(rng, 6 << 20);
    for (int k = 0; k < 6; ++k) {
      std::size_t at = rng() % (a.size() - 100000), n = 1000 + rng() % 90000;
      for (std::size_t i = 0; i < n; ++i) a[at + i] = k % 2 ? 0 : static_cast<unsigned char>("line of text\n"[i % 13]);
    }
    // B: A with edits; `kept` marks the bytes of B that are A's, in order.
    Bytes b = a;
    std::vector<char> kept(b.size(), 1);
    for (int k = 0; k < 12; ++k) {
      const std::size_t n = edit_length(rng, 1 << 20), at = rng() % b.size();
      const std::size_t cut = std::min(n, b.size() - at);
      switch (rng() % 3) {
        case 0: {  // insert
          Bytes add = random_bytes(rng, n);
          b.insert(b.begin() + at, add.begin(), add.end());
          kept.insert(kept.begin() + at, n, 0);
          break;
        }
        case 1:  // delete
          b.erase(b.begin() + at, b.begin() + at + cut);
          kept.erase(kept.begin() + at, kept.begin() + at + cut);
          break;
        default: {  // replace, by as many bytes or by other lengths
          Bytes add = random_bytes(rng, rng() % 2 ? cut : edit_length(rng, 1 << 20));
          b.erase(b.begin() + at, b.begin() + at + cut);
          kept.erase(kept.begin() + at, kept.begin() + at + cut);
          b.insert(b.begin() + at, add.begin(), add.end());
          kept.insert(kept.begin() + at, add.size(), 0);
        }
      }
      if (b.empty()) b.push_back(1), kept.push_back(0);
    }
    align(a, b);
    // Nearly every byte that the edits left is copied (a few near the edits
    // may fall into a replace).
    const auto unchanged = std::count(kept.begin(), kept.end(), 1);
    EXPECT_GE(static_cast<double>(totals.copied), 0.995 * static_cast<double>(unchanged));
    EXPECT_LE(totals.copied, unchanged + 64);
  }
}

TEST_F(Align, AMovedBlockIsADeleteAndAnInsert) {
  std::mt19937_64 rng(7);
  const Bytes x = random_bytes(rng, 500000), y = random_bytes(rng, 1000000), z = random_bytes(rng, 400000);
  const auto ops = align(cat({x, y, z}), cat({y, x, z}));
  // Copies keep their order: the longer block stays, the shorter one moves.
  EXPECT_EQ(totals.copied, static_cast<std::int64_t>(y.size() + z.size()));
  EXPECT_EQ(totals.deleted, static_cast<std::int64_t>(x.size()));
  EXPECT_EQ(totals.inserted, static_cast<std::int64_t>(x.size()));
  ASSERT_EQ(ops.size(), 4u);
  EXPECT_EQ(ops[0].kind, "delete");
  EXPECT_EQ(ops[2].kind, "insert");
}

Bytes read_data(const std::string &name) {
  std::ifstream f(std::string(TBHEX_TEST_DATA) + "/" + name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

TEST_F(Align, TwoBuildsOfTheLibraryAlignBothWays) {
  const Bytes older = read_data("libtbhex-40e60bf.so"), newer = read_data("libtbhex-d313387.so");
  ASSERT_GT(older.size(), 100000u);
  ASSERT_GT(newer.size(), 100000u);
  align(older, newer);
  // Most of the code is the same: the alignment finds it although nearly
  // everything moved.
  EXPECT_GT(totals.copied, static_cast<std::int64_t>(older.size()) / 2);
  align(newer, older);
  EXPECT_GT(totals.copied, static_cast<std::int64_t>(older.size()) / 2);
}

struct SmallCase {
  const char *name;
  Bytes a, b;
  std::vector<std::string> kinds;  // the operations' kinds, in order
};

TEST_F(Align, SmallCasesGiveTheirKnownOperations) {
  std::mt19937_64 rng(3);
  const Bytes p = random_bytes(rng, 300), q = random_bytes(rng, 300);
  const std::vector<SmallCase> cases = {
      {"both empty", {}, {}, {}},
      {"this empty", {}, text("abc"), {"insert"}},
      {"other empty", text("abc"), {}, {"delete"}},
      {"the same", p, p, {"copy"}},
      {"an insert in the middle", text("hello world"), text("hello brave new world"), {"copy", "insert", "copy"}},
      {"a delete at the end", cat({p, q}), p, {"copy", "delete"}},
      {"an insert at the start", p, cat({q, p}), {"insert", "copy"}},
      {"a replace of other length", cat({p, text("0123"), q}), cat({p, text("ab"), q}), {"copy", "replace", "copy"}},
      // Four equal bytes between two changes are part of one replace...
      {"a short copy folded", cat({p, text("x1234y"), q}), cat({p, text("X1234Y"), q}), {"copy", "replace", "copy"}},
      // ...eight are a copy of their own.
      {"a copy of eight kept", cat({p, text("x12345678y"), q}), cat({p, text("X12345678Y"), q}),
       {"copy", "replace", "copy", "replace", "copy"}},
      // Unequal lengths: the bytes are aligned one by one.
      {"a delete and an insert near",
       cat({p, text("abcdefghijklmnopqrstuvwxyz"), q}), cat({p, text("abcdeghijklmnopqrstu_!vwxyz"), q}),
       {"copy", "delete", "copy", "insert", "copy"}},
  };
  for (const SmallCase &c : cases) {
    SCOPED_TRACE(c.name);
    const auto ops = align(c.a, c.b);
    std::vector<std::string> kinds;
    for (const auto &op : ops) kinds.push_back(op.kind);
    EXPECT_EQ(kinds, c.kinds);
  }
}

TEST_F(Align, TheFieldsOfEachOperation) {
  align(text("hello world"), text("hello brave new world"));
  const char *want[][5] = {{"copy", "0x0000000000000000", "6", "0x0000000000000000", "6"},
                           {"insert", "0x0000000000000006", "0", "0x0000000000000006", "10"},
                           {"copy", "0x0000000000000006", "5", "0x0000000000000010", "5"}};
  const char *names[] = {"kind", "offset", "len", "other_offset", "other_len"};
  ASSERT_EQ(tb_align_count(), 3);
  for (int i = 0; i < 3; ++i)
    for (int f = 0; f < 5; ++f) EXPECT_STREQ(tb_align_field(i, names[f]), want[i][f]) << i << " " << names[f];
  EXPECT_STREQ(tb_align_json(1, 1),
               "[{\"kind\":\"insert\",\"offset\":\"0x0000000000000006\",\"len\":0,"
               "\"other_offset\":\"0x0000000000000006\",\"other_len\":10}]");
  EXPECT_STREQ(tb_align_json(3, 10), "[]");
  // A count of 0 or less is 64, a negative first 0: the whole table here.
  EXPECT_EQ(std::string(tb_align_json(-5, 0)), std::string(tb_align_json(0, 3)));
  EXPECT_STREQ(tb_align_totals_json(),
               "{\"size\":11,\"other_size\":21,\"count\":3,\"copied\":11,\"inserted\":10,\"deleted\":0,"
               "\"replaced\":0,\"replaced_by\":0}");

  struct Bad {
    std::int64_t index;
    const char *field, *error;
  };
  for (const Bad &bad : {Bad{-1, "kind", "align index out of range"}, Bad{3, "kind", "align index out of range"},
                         Bad{0, "KIND", "unknown field: KIND (kind|offset|len|other_offset|other_len)"}}) {
    EXPECT_STREQ(tb_align_field(bad.index, bad.field), "");
    EXPECT_STREQ(tb_last_error(), bad.error);
    EXPECT_EQ(tb_last_error_code(), bad.index == 0 ? TB_ERR_ARGUMENT : TB_ERR_RANGE);
  }
  EXPECT_STREQ(tb_align_field(0, nullptr), "");
  EXPECT_STREQ(tb_last_error(), "unknown field: KIND (kind|offset|len|other_offset|other_len)");
}

TEST_F(Align, FailuresAndWhatTheyLeaveInTheTable) {
  align(text("hello world"), text("hello brave new world"));
  tb_close();
  // No file open: the table is kept for the next file.
  EXPECT_EQ(tb_align(dir.file("b").c_str()), -1);
  EXPECT_STREQ(tb_last_error(), "no file open");
  EXPECT_EQ(tb_align_count(), -1);
  EXPECT_STREQ(tb_align_json(0, 10), "");
  EXPECT_STREQ(tb_align_totals_json(), "");
  ASSERT_EQ(tb_open(dir.file("a").c_str()), 0);
  EXPECT_EQ(tb_align_count(), 3);

  const std::string missing = dir.file("missing");
  struct Case {
    const char *path;
    std::string error;
    int code, err;
  };
  for (const Case &c :
       {Case{nullptr, "NULL path", TB_ERR_ARGUMENT, 0},
        Case{missing.c_str(), "cannot open other file: " + missing + " (No such file or directory)", TB_ERR_NOT_FOUND,
             ENOENT}}) {
    ASSERT_EQ(tb_align(dir.file("b").c_str()), 0);
    EXPECT_EQ(tb_align(c.path), -1);
    EXPECT_EQ(tb_last_error(), c.error);
    EXPECT_EQ(tb_last_error_code(), c.code);
    EXPECT_EQ(tb_last_errno(), c.err);
    EXPECT_EQ(tb_align_count(), 0);
    EXPECT_STREQ(tb_align_totals_json(),
                 "{\"size\":0,\"other_size\":0,\"count\":0,\"copied\":0,\"inserted\":0,\"deleted\":0,"
                 "\"replaced\":0,\"replaced_by\":0}");
  }
}

TEST_F(Align, AFileCutShortFailsInsteadOfFaulting) {
  std::mt19937_64 rng(5);
  const Bytes a = random_bytes(rng, 3 << 20);
  const std::string pa = dir.write("a", a), pb = dir.write("b", a);
  ASSERT_EQ(tb_open(pa.c_str()), 0);
  // The open file cut under its mapping: the pass reads with pread and stops.
  ASSERT_EQ(truncate(pa.c_str(), 1 << 20), 0);
  EXPECT_EQ(tb_align(pb.c_str()), -1);
  EXPECT_EQ(std::string(tb_last_error()), "file changed on disk: " + pa);
  EXPECT_EQ(tb_align_count(), 0);
  tbtest::TempDir::write_at(pa, a);
  // The other file is measured when the alignment starts: cut before, it is
  // simply shorter.
  ASSERT_EQ(truncate(pb.c_str(), 1 << 20), 0);
  ASSERT_EQ(tb_align(pb.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbtest::stored_totals().deleted, 2 << 20);
  EXPECT_EQ(tbtest::stored_totals().copied, 1 << 20);
}

}  // namespace

namespace {

TEST(AlignHandles, AnotherThreadCancelsAnAlignmentWhileItsProgressRises) {
  tbtest::TempDir dir;
  std::mt19937_64 rng(21);
  const Bytes a = random_bytes(rng, 96 << 20);
  // An insert every 3 MiB: the whole of both files is anchored and compared.
  Bytes b;
  for (std::size_t at = 0; at < a.size(); at += 3 << 20) {
    b.insert(b.end(), a.begin() + static_cast<std::ptrdiff_t>(at),
             a.begin() + static_cast<std::ptrdiff_t>(std::min(a.size(), at + (3 << 20))));
    b.insert(b.end(), 100, 7);
  }
  const std::string pa = dir.write("a", a), pb = dir.write("b", b);
  tb_file *f = tbf_open(pa.c_str(), 0);
  ASSERT_NE(f, nullptr);
  std::atomic<bool> started{false}, finished{false};
  std::vector<std::int64_t> seen;
  std::int64_t total = 0;
  std::thread canceller([&] {
    while (!started.load()) std::this_thread::yield();
    // A few rising readings once it has begun, then the cancel; no cancel
    // when the alignment ended first (it would stop the next pass).
    while (seen.size() < 3 && !finished.load()) {
      const std::int64_t done = tbf_progress(f, &total);
      if (done > 0 && (seen.empty() || done > seen.back())) seen.push_back(done);
      std::this_thread::yield();
    }
    if (seen.size() == 3) tbf_cancel(f);
  });
  started.store(true);
  const int rc = tbf_align(f, pb.c_str());
  finished.store(true);
  canceller.join();
  if (rc == 0) {
    // The cancel may have come just after the end: it then stops the next pass.
    tbf_close(f);
    GTEST_SKIP() << "the alignment ended before the cancel";
  }
  EXPECT_STREQ(tb_last_error(), "cancelled");
  EXPECT_EQ(tb_last_error_code(), TB_ERR_CANCELLED);
  EXPECT_EQ(tbf_align_count(f), 0);
  EXPECT_EQ(total, 2 * static_cast<std::int64_t>(a.size() + b.size()));
  EXPECT_LT(seen.front(), seen.back());
  // The cancel was used up: the next alignment runs.
  EXPECT_EQ(tbf_align(f, pb.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbf_align_count(f), 64);
  tbf_close(f);
}

TEST(AlignHandles, EachHandleKeepsItsOwnAlignment) {
  tbtest::TempDir dir;
  const std::string a = dir.write("a", std::string("hello world")), b = dir.write("b", std::string("hello brave new world")),
                    c = dir.write("c", std::string("hello"));
  tb_file *f = tbf_open(a.c_str(), 0), *g = tbf_open(b.c_str(), 0);
  ASSERT_NE(f, nullptr);
  ASSERT_NE(g, nullptr);
  ASSERT_EQ(tbf_align(f, b.c_str()), 0) << tb_last_error();
  ASSERT_EQ(tbf_align(g, c.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbf_align_count(f), 3);
  EXPECT_STREQ(tbf_align_field(f, 1, "kind"), "insert");
  EXPECT_EQ(tbf_align_count(g), 2);
  EXPECT_STREQ(tbf_align_json(g, 1, 1),
               "[{\"kind\":\"delete\",\"offset\":\"0x0000000000000005\",\"len\":16,"
               "\"other_offset\":\"0x0000000000000005\",\"other_len\":0}]");
  EXPECT_STREQ(tbf_align_totals_json(g),
               "{\"size\":21,\"other_size\":5,\"count\":2,\"copied\":5,\"inserted\":0,\"deleted\":16,"
               "\"replaced\":0,\"replaced_by\":0}");
  // Neither is the default handle's.
  EXPECT_EQ(tb_align_count(), -1);
  tbf_close(f);
  tbf_close(g);
  // A null handle is no file.
  EXPECT_EQ(tbf_align(nullptr, b.c_str()), -1);
  EXPECT_STREQ(tb_last_error(), "no file open");
  EXPECT_EQ(tbf_align_count(nullptr), -1);
  EXPECT_STREQ(tbf_align_totals_json(nullptr), "");
}

}  // namespace
