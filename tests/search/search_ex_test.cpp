// tbf_search_ex against a plain model: every flag on random files and
// journals, the table's offsets, count and total, and the contexts.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "support/logical_model.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;
using tbtest::ModelEdit;

// Compares tbf_search_ex with a byte-by-byte model over random files, edit journals, patterns,
// starts and flags. A Pattern is written as hex text for the library, while the model reads its
// bytes and wild flags directly; both vectors must have the same length. The model's offsets, in
// table order, then give the expected total, stored count, cursor sequence and context. Two
// further tests use fixed inputs for refusals and for finding freshly inserted bytes.
struct Pattern {
  Bytes bytes;
  std::vector<bool> wild;
  std::string hex() const {
    std::string s;
    char pair[4];
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      std::snprintf(pair, sizeof pair, "%02x ", bytes[i]);
      s += wild[i] ? std::string("?? ") : std::string(pair);
    }
    return s;
  }
};

// Every occurrence the flags ask for, in the order the table keeps them.
std::vector<std::int64_t> model_search(const Bytes &hay, const Pattern &p, std::int64_t start, int flags) {
  const std::int64_t len = static_cast<std::int64_t>(p.bytes.size()), n = static_cast<std::int64_t>(hay.size());
  // Does no bounds check: callers must keep c >= 0 and c + len <= n.
  auto at = [&](std::int64_t c) {
    for (std::int64_t i = 0; i < len; ++i)
      if (!p.wild[i] && hay[c + i] != p.bytes[i]) return false;
    return true;
  };
  std::vector<std::int64_t> found;
  start = std::max<std::int64_t>(start, 0);
  // Backward finds matches that start strictly before start, highest offset first. It steps by one
  // byte, so overlapping matches are reported with or without TB_SEARCH_OVERLAP.
  if (flags & TB_SEARCH_BACKWARD) {
    // The first candidate is the last place where the pattern fits, or start - 1 if that is lower.
    // For 3 bytes in a file of 9 from start 8 it is min(8, 7) - 1 = 6. A pattern longer than the
    // file makes it negative, and the loop does not run.
    for (std::int64_t c = std::min(start, n - len + 1) - 1; c >= 0; --c)
      if (at(c)) found.push_back(c);
    return found;
  }
  for (std::int64_t c = start; c + len <= n;) {
    if (at(c)) {
      found.push_back(c);
      // For "aa" in "aaaa" a step of 1 finds 0, 1 and 2, and a step of len finds 0 and 2.
      c += flags & TB_SEARCH_OVERLAP ? 1 : len;
    } else {
      ++c;
    }
  }
  return found;
}

// The range excludes to, and the caller must clip it to the buffer.
std::string hex_of(const Bytes &b, std::int64_t from, std::int64_t to) {
  std::string s;
  char pair[3];
  for (std::int64_t i = from; i < to; ++i) {
    std::snprintf(pair, sizeof pair, "%02x", b[i]);
    s += pair;
  }
  return s;
}

TEST(SearchEx, EveryFlagMatchesThePlainModel) {
  tbtest::TempDir dir;
  // The fixed seed makes each run draw the same sequence, so a failing round can be repeated.
  // Adding or removing a draw changes everything after it.
  std::mt19937_64 rng(31);
  const std::int64_t sizes[] = {0, 1, 37, 5000, 70000, (std::int64_t{5} << 20) / 2};
  int checked = 0;
  for (int round = 0; round < 36; ++round) {
    const std::int64_t size = sizes[round % 6];
    Bytes file(static_cast<std::size_t>(size));
    // Since the number of sizes is even, a size keeps the same alphabet in each round: 1, 5000 and
    // the largest get three values, the others all 256.
    const unsigned alphabet = round % 2 ? 3 : 256;  // few values: many overlapping matches
    for (auto &c : file) c = static_cast<unsigned char>(rng() % alphabet);
    const std::string path = dir.write(std::to_string(round) + ".bin", file);
    tb_file *f = tbf_open(path.c_str(), 1);
    ASSERT_NE(f, nullptr);
    // A journal for the logical searches.
    std::vector<ModelEdit> journal;
    // The bound is drawn again on each pass, so the loop stops at step k with a chance of (k + 1)
    // / 40. Most journals stay short, and none exceeds 39 edits.
    for (int k = 0; k < static_cast<int>(rng() % 40); ++k) {
      const std::int64_t cur = tbf_file_size(f);
      // The offset can lie up to two past the size just read, so edits beyond the end are covered
      // as well.
      ModelEdit e{static_cast<tbtest::ModelKind>(rng() % 3), static_cast<std::int64_t>(rng() % (cur + 3)), {}, 0};
      if (e.kind == tbtest::kDelete) {
        // A length of 0 is possible and must be accepted too.
        e.len = static_cast<std::int64_t>(rng() % 50);
        ASSERT_EQ(tbf_delete(f, e.offset, e.len), 0);
      } else {
        e.data.resize(1 + rng() % 20);
        for (auto &c : e.data) c = static_cast<unsigned char>(rng() % alphabet);
        ASSERT_EQ(e.kind == tbtest::kWrite ? tbf_write_bytes(f, e.offset, e.data.data(), e.data.size())
                                           : tbf_insert_bytes(f, e.offset, e.data.data(), e.data.size()),
                  0);
      }
      journal.push_back(e);
    }
    // The journal is never saved, so searches without TB_SEARCH_LOGICAL must still match the
    // original bytes in file.
    const Bytes logical = tbtest::model_materialize(file, journal);
    for (int q = 0; q < 6; ++q) {
      Pattern p;
      // Two of the six queries use patterns of 1 or 2 bytes, which match often; the others go up
      // to 6.
      p.bytes.resize(1 + rng() % (q % 3 == 0 ? 2 : 6));
      for (auto &c : p.bytes) c = static_cast<unsigned char>(rng() % alphabet);
      p.wild.resize(p.bytes.size());
      for (std::size_t i = 0; i < p.wild.size(); ++i) p.wild[i] = rng() % 5 == 0;
      // Covers all eight combinations of the three flag bits.
      const int flags = static_cast<int>(rng() % 8);
      const Bytes &hay = flags & TB_SEARCH_LOGICAL ? logical : file;
      // A quarter of the starts are negative; the rest run from 0 to 9 past the end.
      const std::int64_t start = rng() % 4 == 0 ? -5 : static_cast<std::int64_t>(rng() % (hay.size() + 10));
      const std::vector<std::int64_t> want = model_search(hay, p, start, flags);
      SCOPED_TRACE("round " + std::to_string(round) + " flags " + std::to_string(flags) + " pattern " + p.hex() +
                   " start " + std::to_string(start));
      ASSERT_EQ(tbf_search_ex(f, "hex", p.hex().c_str(), start, flags), 0) << tb_last_error();
      ASSERT_EQ(tbf_search_total(f), static_cast<std::int64_t>(want.size()));
      // The total counts every match, but the table keeps the first 10000 in search order, which
      // for a backward search are those with the highest offsets.
      const std::size_t stored = std::min<std::size_t>(want.size(), 10000);
      ASSERT_EQ(tbf_search_count(f), static_cast<int>(stored));
      EXPECT_EQ(tbf_search_truncated(f), want.size() > 10000 ? 1 : 0);
      for (std::size_t i = 0; i < stored; ++i) ASSERT_EQ(tbf_search_next(f), want[i]) << i;
      EXPECT_EQ(tbf_search_next(f), -1);
      if (stored > 0) {
        // The cursor is at its end here, and the last match must not depend on it. After a
        // backward search it is the lowest stored offset.
        EXPECT_EQ(tbf_search_last(f), want[stored - 1]);
        const std::size_t i = rng() % stored;
        // At most 16 + 6 + 16 = 38 bytes, so the length limit on contexts never applies and only
        // the ends of the data clip it.
        const std::int64_t m = want[i], lo = std::max<std::int64_t>(0, m - 16);
        const std::int64_t hi = std::min<std::int64_t>(static_cast<std::int64_t>(hay.size()),
                                                       m + static_cast<std::int64_t>(p.bytes.size()) + 16);
        EXPECT_EQ(std::string(tbf_search_field(f, static_cast<int>(i), "context_hex")), hex_of(hay, lo, hi));
      }
      if (flags == 0) {
        // Without flags it is the plain search.
        ASSERT_EQ(tbf_search(f, "hex", p.hex().c_str(), start), 0);
        EXPECT_EQ(tbf_search_total(f), static_cast<std::int64_t>(want.size()));
      }
      ++checked;
    }
    tbf_close(f);
  }
  // Catches a change to the loops that silently skips queries.
  EXPECT_EQ(checked, 36 * 6);
}

TEST(SearchEx, RefusesUnknownFlagsAndKeepsTheSearchOrderOfChecks) {
  tbtest::TempDir dir;
  const std::string path = dir.write("f", std::string("abcabcabc"));
  ASSERT_EQ(tb_open(path.c_str()), 0);
  EXPECT_EQ(tb_search_ex("ascii", "abc", 0, TB_SEARCH_OVERLAP), 0);
  EXPECT_EQ(tb_search_count(), 3);
  // 8 is the first bit above the three known flags.
  EXPECT_EQ(tb_search_ex("ascii", "abc", 0, 8), -1);
  EXPECT_STREQ(tb_last_error(), "unknown search flags: 0x8");
  EXPECT_EQ(tb_last_error_code(), TB_ERR_ARGUMENT);
  EXPECT_EQ(tb_search_count(), 0) << "the table is emptied first";
  EXPECT_EQ(tb_search_ex("nope", "abc", 0, TB_SEARCH_BACKWARD), -1);
  EXPECT_STREQ(tb_last_error(), "unknown search mode: nope (use hex|ascii|utf16)");
  EXPECT_EQ(tb_search_ex(nullptr, "abc", 0, TB_SEARCH_BACKWARD), -1);
  EXPECT_STREQ(tb_last_error(), "NULL mode/pattern");
  // "bca" occurs at 1 and 4. Both start before 8, and the cursor gives the higher one first.
  EXPECT_EQ(tb_search_ex("ascii", "bca", 8, TB_SEARCH_BACKWARD), 0);
  EXPECT_EQ(tb_search_next(), 4);
  EXPECT_EQ(tb_search_next(), 1);
  EXPECT_EQ(tb_search_next(), -1);
  tb_close();
  EXPECT_EQ(tb_search_ex("ascii", "abc", 0, TB_SEARCH_LOGICAL), -1);
  EXPECT_STREQ(tb_last_error(), "no file open");
}

// The view's case: a pattern just inserted under the cursor is found in the
// logical file, with its context there.
TEST(SearchEx, FindsWhatWasJustInserted) {
  tbtest::TempDir dir;
  const std::string path = dir.write("f", std::string(100, '.'));
  tb_file *f = tbf_open(path.c_str(), 1);
  ASSERT_EQ(tbf_insert(f, "4e 45 57", 40), 0);
  // Without the logical flag the search reads the file as opened, which does not hold the
  // insertion.
  ASSERT_EQ(tbf_search_ex(f, "ascii", "NEW", 0, 0), 0);
  EXPECT_EQ(tbf_search_count(f), 0);
  ASSERT_EQ(tbf_search_ex(f, "ascii", "NEW", 30, TB_SEARCH_LOGICAL), 0);
  EXPECT_EQ(tbf_search_next(f), 40);
  // The context comes from the edited bytes as well: 16 dots on each side of the inserted text,
  // from 24 to 59.
  EXPECT_EQ(std::string(tbf_search_field(f, 0, "context_ascii")), std::string(16, '.') + "NEW" + std::string(16, '.'));
  tbf_close(f);
}

}  // namespace
