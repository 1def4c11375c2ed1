// The aligner's parts: the normal form the sink stores, Myers' search against
// a plain edit-distance table, and the operation table past what it keeps in
// memory, checked end to end on a pair with millions of operations.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "analysis/align_engine.h"
#include "analysis/align_model.h"
#include "analysis/align_myers.h"
#include "analysis/align_ops.h"

namespace {

using tbtest::AlignedOp;
using tbtest::Bytes;

// Reads the table back through its public get(), in index order. A failed read is recorded without
// ending the test, and the operations read so far are returned, so the caller's own comparison
// then reports the gap as well.
std::vector<AlignedOp> table_ops(const OpTable &t) {
  std::vector<AlignedOp> ops;
  for (std::int64_t i = 0; i < t.size(); ++i) {
    AlignOp op;
    if (!t.get(i, op)) {
      ADD_FAILURE() << "operation " << i << " cannot be read back";
      break;
    }
    ops.push_back(AlignedOp{tq_align_kind_name(op.kind), op.a_off, op.a_len, op.b_off, op.b_len});
  }
  return ops;
}

// Shows kinds and both lengths but leaves the offsets out, so a wrong offset passes unseen here.
// An empty list gives an empty string.
std::string describe(const std::vector<AlignedOp> &ops) {
  std::string s;
  for (const auto &op : ops)
    s += (s.empty() ? "" : " ") + op.kind + "(" + std::to_string(op.len) + "," + std::to_string(op.other_len) + ")";
  return s;
}

TEST(AlignSink, StoresTheNormalForm) {
  // A copy hands only `a` to the sink, since both sides have the same length; `b` repeats it for
  // the reader.
  struct Step {
    bool copy;
    std::int64_t a, b;
  };
  struct Case {
    std::vector<Step> steps;
    const char *stored;
  };
  // A copy shorter than 8 bytes between two changes is folded into them: 1+7+0 and 1+7+2 give
  // replace(8,10), while a copy of 8 stays. Touching copies are joined before they are measured,
  // so 4+4 counts as 8. Folding can chain: 2+3+2+3+0 and 0+3+0+3+1 give replace(10,7). Short
  // copies at either end have a change on one side only and stay.
  const std::vector<Case> cases = {
      {{{true, 3, 3}, {true, 2, 2}}, "copy(5,5)"},
      {{{false, 1, 0}, {false, 0, 1}}, "replace(1,1)"},
      {{{false, 0, 2}, {false, 0, 3}}, "insert(0,5)"},
      {{{true, 2, 2}, {false, 1, 0}, {true, 2, 2}}, "copy(2,2) delete(1,0) copy(2,2)"},
      {{{false, 1, 1}, {true, 7, 7}, {false, 0, 2}}, "replace(8,10)"},
      {{{false, 1, 1}, {true, 8, 8}, {false, 0, 2}}, "replace(1,1) copy(8,8) insert(0,2)"},
      {{{false, 1, 1}, {true, 4, 4}, {true, 4, 4}, {false, 0, 2}}, "replace(1,1) copy(8,8) insert(0,2)"},
      {{{false, 2, 0}, {true, 3, 3}, {false, 2, 0}, {true, 3, 3}, {false, 0, 1}}, "replace(10,7)"},
      {{{true, 0, 0}, {false, 0, 0}}, ""},
  };
  for (const Case &c : cases) {
    OpTable table;
    OpSink sink(table);
    for (const Step &s : c.steps) ASSERT_TRUE(s.copy ? sink.copy(s.a) : sink.change(s.a, s.b));
    // Whether a short copy is folded depends on the step after it, so the table is read only once
    // the sink has been told that no more steps come.
    ASSERT_TRUE(sink.finish());
    EXPECT_EQ(describe(table_ops(table)), c.stored);
  }
}

// Inserted plus deleted bytes of a shortest script, by the textbook table.
std::int64_t edit_distance(const Bytes &a, const Bytes &b) {
  // Two rows are enough: `row` holds the distances from the first i-1 bytes of `a` to each prefix
  // of `b`, and `next` those for i bytes.
  std::vector<std::int64_t> row(b.size() + 1), next(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = static_cast<std::int64_t>(j);
  for (std::size_t i = 1; i <= a.size(); ++i) {
    next[0] = static_cast<std::int64_t>(i);
    // Equal bytes cost nothing; otherwise one byte is deleted or inserted. There is no
    // substitution, so "ab" to "ac" costs 2, not 1.
    for (std::size_t j = 1; j <= b.size(); ++j)
      next[j] = a[i - 1] == b[j - 1] ? row[j - 1] : 1 + std::min(row[j], next[j - 1]);
    // The finished row ends up in `row`, which also makes the result right for an empty `a`: the
    // loop never runs and b.size() inserts remain.
    std::swap(row, next);
  }
  return row[b.size()];
}

TEST(AlignMyers, FindsAShortestScriptOrSaysItIsOverTheBound) {
  std::mt19937_64 rng(11);
  std::vector<std::int32_t> trace;
  std::vector<MyersRun> runs;
  for (int round = 0; round < 400; ++round) {
    // Few symbols, so that there is much to align.
    const int symbols = 2 + round % 5;
    // Lengths run from 0 to 59, so empty sides are among the inputs.
    Bytes a(rng() % 60), b(rng() % 60);
    for (auto &x : a) x = static_cast<unsigned char>('a' + rng() % symbols);
    for (auto &x : b) x = static_cast<unsigned char>('a' + rng() % symbols);
    const std::int64_t want = edit_distance(a, b);
    // Bounds from 0 to 79 fall on both sides of the true distance, so both answers of the search
    // are exercised.
    const int bound = static_cast<int>(rng() % 80);
    // `trace` and `runs` are reused over all rounds; runs left from an earlier round would break
    // the rebuild below.
    const bool found = tq_myers(a.data(), static_cast<std::int64_t>(a.size()), b.data(),
                                static_cast<std::int64_t>(b.size()), bound, 1 << 20, trace, runs);
    ASSERT_EQ(found, want <= bound) << "round " << round;
    if (!found) continue;
    Bytes rebuilt;
    std::int64_t x = 0, y = 0, edits = 0;
    for (const MyersRun &r : runs) {
      if (r.copy) {
        // The rebuilt bytes are taken from `b` itself, so only this check ties a copy to the
        // content of `a`.
        ASSERT_TRUE(std::equal(a.begin() + x, a.begin() + x + r.a_len, b.begin() + y));
      } else {
        // Counts bytes of both sides, the same measure as edit_distance.
        edits += r.a_len + r.b_len;
      }
      rebuilt.insert(rebuilt.end(), b.begin() + y, b.begin() + y + r.b_len);
      x += r.a_len;
      y += r.b_len;
    }
    EXPECT_EQ(x, static_cast<std::int64_t>(a.size()));
    EXPECT_EQ(rebuilt, b);
    EXPECT_EQ(edits, want) << "round " << round;
  }
}

TEST(AlignTable, APairWithMillionsOfOperationsSpillsAndReadsBack) {
  // One byte in 16 changed: no window of 16 bytes is common, so every
  // change is a replace and every 15 bytes between a copy.
  std::mt19937_64 rng(13);
  Bytes a(12 << 20);
  for (auto &x : a) x = static_cast<unsigned char>(rng());
  Bytes b = a;
  // A XOR with a nonzero value changes every byte it touches, so 12 MiB / 16 = 786432 bytes are
  // sure to differ.
  for (std::size_t i = 0; i < b.size(); i += 16) b[i] ^= 0x5a;
  AlignSide sa(-1, a.data(), static_cast<std::int64_t>(a.size()));
  AlignSide sb(-1, b.data(), static_cast<std::int64_t>(b.size()));
  OpTable table;
  ASSERT_EQ(tq_align(sa, sb, table, AlignHooks{}).status, AlignOutcome::ok);
  // The margin makes sure that the reads below go well past the part kept in memory.
  ASSERT_GT(table.size(), OpTable::kInMemory + 100000);
  const AlignTotals &t = table.totals();
  const tbtest::Totals totals{static_cast<std::int64_t>(a.size()), static_cast<std::int64_t>(b.size()), table.size(),
                              t.copied, t.inserted, t.deleted, t.replaced, t.replaced_by};
  tbtest::check_alignment(table_ops(table), totals, a, b);
  EXPECT_EQ(t.replaced, static_cast<std::int64_t>(a.size() / 16));
}

TEST(AlignHooksTest, ATickThatSaysStopCancelsAndEmptiesTheTable) {
  // The sides share no byte value, so nothing can be copied.
  Bytes a(8 << 20, 1), b(8 << 20, 2);
  AlignSide sa(-1, a.data(), static_cast<std::int64_t>(a.size()));
  AlignSide sb(-1, b.data(), static_cast<std::int64_t>(b.size()));
  OpTable table;
  struct Seen {
    // Starting at -1 lets a first reading of 0 count as rising.
    std::int64_t last = -1, total = 0;
    int calls = 0;
    bool rising = true;
  } seen;
  AlignHooks hooks;
  hooks.ctx = &seen;
  hooks.tick = [](void *ctx, std::int64_t done, std::int64_t total) {
    auto *s = static_cast<Seen *>(ctx);
    if (done < s->last) s->rising = false;
    s->last = done;
    s->total = total;
    // True for the first two calls, false on the third. The exact count checked below also proves
    // that no tick follows the one that said stop.
    return ++s->calls < 3;
  };
  EXPECT_EQ(tq_align(sa, sb, table, hooks).status, AlignOutcome::cancelled);
  EXPECT_EQ(seen.calls, 3);
  EXPECT_TRUE(seen.rising);
  // The work is counted as twice the bytes of both sides: 2 * (8 MiB + 8 MiB).
  EXPECT_EQ(seen.total, 4 * (8 << 20));
  EXPECT_EQ(table.size(), 0);
}

}  // namespace
