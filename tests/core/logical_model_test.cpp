// The piece table against a plain model that materializes the logical file
// into one buffer with overlapping moves.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/logical.h"
#include "core/state.h"
#include "support/journal.h"
#include "support/logical_model.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;
using tbtest::ModelEdit;
using tbtest::ModelKind;
using tbtest::model_materialize;

// Converts by number, so the model's kinds and the engine's must keep the same values in the same
// order.
void push(const ModelEdit &e) { tbtest::push_edit(static_cast<EditKind>(e.kind), e.offset, e.data, e.len); }

// Asks for one byte more than the size, so a read that runs past the end is caught. A failed read
// yields an empty result, and the caller's comparison then reports it.
Bytes read_logical() {
  std::int64_t size = tq_logical_size(S);
  Bytes got(size + 1);
  std::int64_t n = tq_logical_read(S, 0, got.data(), size + 1);
  EXPECT_EQ(n, size);
  got.resize(n < 0 ? 0 : n);
  return got;
}

class LogicalModel : public ::testing::Test {
 protected:
  void TearDown() override { tb_close(); }
  tbtest::TempDir dir;
};

// Favours the edges: the start, the end, 1 to 100 past the end, and the last three values of the
// type, where adding a length would overflow. Two draws in six fall inside the file, or at 0 when
// it is empty, which also avoids a remainder by zero.
std::int64_t pick_offset(std::mt19937_64 &rng, std::int64_t cur) {
  switch (rng() % 6) {
    case 0: return 0;
    case 1: return cur;
    case 2: return cur + 1 + static_cast<std::int64_t>(rng() % 100);
    case 3: return INT64_MAX - static_cast<std::int64_t>(rng() % 3);
    default: return cur > 0 ? static_cast<std::int64_t>(rng() % cur) : 0;
  }
}

// Mixes lengths of nothing, the largest value and 0 to 9 more than the whole file with short ones
// of 0 to 11, so that deletes often run past the end.
std::int64_t pick_delete_len(std::mt19937_64 &rng, std::int64_t cur) {
  switch (rng() % 5) {
    case 0: return 0;
    case 1: return INT64_MAX;
    case 2: return cur + static_cast<std::int64_t>(rng() % 10);
    default: return static_cast<std::int64_t>(rng() % 12);
  }
}

// The seed is fixed, so a failure repeats, and the round and edit numbers in the message find it
// again.
TEST_F(LogicalModel, RandomJournalsMatchModelBytesAndSize) {
  std::mt19937_64 rng(20261222);
  for (int round = 0; round < 3000; ++round) {
    // At least a third of the files are empty, where every byte has to come from the edits.
    Bytes file = tbtest::random_bytes(rng() % 3 == 0 ? 0 : rng() % 200, static_cast<std::uint32_t>(round));
    std::string name = "f";
    name += std::to_string(round % 4);
    std::string path = dir.write(name, file);
    ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();

    std::vector<ModelEdit> journal;
    std::int64_t model_len = static_cast<std::int64_t>(file.size());
    int n = 1 + static_cast<int>(rng() % 30);
    for (int k = 0; k < n; ++k) {
      // Initialisers in braces are evaluated from left to right, so the kind is always drawn
      // before the offset and the sequence stays reproducible.
      ModelEdit e{static_cast<ModelKind>(rng() % 3), pick_offset(rng, model_len), {}, 0};
      if (e.kind == tbtest::kDelete) {
        e.len = pick_delete_len(rng, model_len);
      } else {
        e.data = tbtest::random_bytes(1 + rng() % 20, static_cast<std::uint32_t>(rng()));
        e.len = static_cast<std::int64_t>(e.data.size());
      }
      journal.push_back(e);
      push(e);
      // Replayed from the original file after each edit, so the expected size owes nothing to the
      // engine's own count.
      model_len = static_cast<std::int64_t>(model_materialize(file, journal).size());

      // The size is exact before any build, and the bytes match after an
      // incremental build from time to time.
      ASSERT_EQ(tq_logical_size(S), model_len) << "round " << round << " edit " << k;
      // Reading only now and then lets several edits pile up on a table that is already partly
      // built. Reading every time would never test that.
      if (rng() % 4 == 0) {
        ASSERT_EQ(read_logical(), model_materialize(file, journal)) << "round " << round << " edit " << k;
      }
    }
    ASSERT_EQ(tq_materialize(S), 0);
    ASSERT_EQ(S.journal.logical_stale(), 0u);
    ASSERT_EQ(tq_logical_size(S), model_len);
    ASSERT_EQ(read_logical(), model_materialize(file, journal)) << "round " << round;
    tb_close();
  }
}

// Journals as long as staging allows, built incrementally now and then, so the
// piece table grows to thousands of pieces.
TEST_F(LogicalModel, FullLengthJournalsMatchModel) {
  std::mt19937_64 rng(77);
  for (int round = 0; round < 4; ++round) {
    Bytes file = tbtest::random_bytes(round == 0 ? 0 : 4096, static_cast<std::uint32_t>(round));
    ASSERT_EQ(tb_open_rw(dir.write("long", file).c_str()), 0) << tb_last_error();
    std::vector<ModelEdit> journal;
    std::int64_t model_len = static_cast<std::int64_t>(file.size());
    for (std::int64_t k = 0; k < kMaxStagedEdits; ++k) {
      // Mostly inside the file, so that it keeps most of its pieces.
      std::int64_t offset = rng() % 10 == 0 || model_len == 0 ? pick_offset(rng, model_len)
                                                              : static_cast<std::int64_t>(rng() % model_len);
      ModelEdit e{static_cast<ModelKind>(rng() % 3), offset, {}, 0};
      if (e.kind == tbtest::kDelete) {
        // The extreme lengths are rare here because one of them can empty the file and with it the
        // many pieces this test is after.
        e.len = rng() % 300 == 0 ? pick_delete_len(rng, model_len) : static_cast<std::int64_t>(rng() % 6);
      } else {
        e.data = tbtest::random_bytes(1 + rng() % 8, static_cast<std::uint32_t>(rng()));
      }
      journal.push_back(e);
      push(e);
      // Replaying the whole journal is slow, so the model is consulted every 97 edits and after
      // the last one.
      if (k % 97 == 0 || k == kMaxStagedEdits - 1) {
        Bytes want = model_materialize(file, journal);
        model_len = static_cast<std::int64_t>(want.size());
        ASSERT_EQ(tq_logical_size(S), model_len) << "round " << round << " edit " << k;
        ASSERT_EQ(read_logical(), want) << "round " << round << " edit " << k;
      } else {
        // Between checks the engine's own size is good enough, as it only steers where the next
        // edits land.
        model_len = tq_logical_size(S);
      }
    }
    ASSERT_EQ(tq_materialize(S), 0);
    // Guards the test itself: with few pieces left, the long journal would have proved little.
    EXPECT_GT(tq_logical_pieces(S).size(), 100u) << "round " << round;
    tb_close();
  }
}

TEST_F(LogicalModel, ReadsAtEveryPositionAndLength) {
  Bytes file = tbtest::random_bytes(64, 7);
  ASSERT_EQ(tb_open_rw(dir.write("f", file).c_str()), 0);
  // The edits bring 64 bytes to 67, 62, 62, 63 and 63. The insert at 1000 lands at the end, and
  // the last write, 7 bytes at 60, is cut to 3.
  std::vector<ModelEdit> journal = {
      {tbtest::kInsert, 10, {1, 2, 3}, 3}, {tbtest::kDelete, 30, {}, 5}, {tbtest::kWrite, 0, {9, 9}, 2},
      {tbtest::kInsert, 1000, {7}, 1},     {tbtest::kWrite, 60, {5, 5, 5, 5, 5, 5, 5}, 7}};
  for (const auto &e : journal) push(e);
  Bytes want = model_materialize(file, journal);
  for (std::int64_t pos = 0; pos <= static_cast<std::int64_t>(want.size()) + 2; ++pos) {
    for (std::int64_t len = 0; len <= 20; ++len) {
      Bytes got(len, 0xEE);
      std::int64_t n = tq_logical_read(S, pos, got.data(), len);
      // What is left from pos, but neither more than asked nor less than 0: at 60 a read of 20
      // gives 3, and at 65 it gives 0.
      std::int64_t expect = std::max<std::int64_t>(0, std::min<std::int64_t>(len, want.size() - pos));
      ASSERT_EQ(n, expect) << pos << "+" << len;
      // The start is held at the end of the model, since pos goes two beyond it and such an
      // iterator would be invalid.
      ASSERT_TRUE(std::equal(got.begin(), got.begin() + n, want.begin() + std::min<std::int64_t>(pos, want.size())));
    }
  }
}

struct SizeCase {
  const char *name;
  std::int64_t file_len;
  std::vector<ModelEdit> journal;
  // Worked out by hand, so it checks the engine and the model independently.
  std::int64_t size;
};

// Asks for the size with the journal still pending and again once it is built; both answers must
// agree. The INT64_MAX delete starts at 3, where offset plus length would overflow, and must
// simply cut the file there.
TEST_F(LogicalModel, SizeIsExactBeforeAndAfterBuild) {
  const SizeCase cases[] = {
      {"delete runs past end", 10, {{tbtest::kDelete, 5, {}, 10}}, 5},
      {"delete starts past end", 10, {{tbtest::kDelete, 20, {}, 4}}, 10},
      {"insert past end appends", 10, {{tbtest::kInsert, 100, {1, 2}, 2}}, 12},
      {"write past end is cut", 10, {{tbtest::kWrite, 8, {1, 2, 3, 4}, 4}}, 10},
      {"insert into empty file", 0, {{tbtest::kInsert, 0, {1, 2, 3}, 3}}, 3},
      {"delete of INT64_MAX", 10, {{tbtest::kDelete, 3, {}, INT64_MAX}}, 3},
      {"zero-length delete", 10, {{tbtest::kDelete, 0, {}, 0}}, 10},
  };
  for (const auto &c : cases) {
    Bytes file = tbtest::random_bytes(c.file_len, 1);
    ASSERT_EQ(tb_open_rw(dir.write("s", file).c_str()), 0);
    for (const auto &e : c.journal) push(e);
    EXPECT_EQ(tb_file_size(), c.size) << c.name;
    ASSERT_EQ(tq_materialize(S), 0);
    EXPECT_EQ(tb_file_size(), c.size) << c.name;
    EXPECT_EQ(read_logical(), model_materialize(file, c.journal)) << c.name;
    tb_close();
  }
}

// An offset refers to the file as the earlier edits left it. After X goes in at 0, offset 1 holds
// a, and that is the byte Y replaces.
TEST_F(LogicalModel, WriteAfterInsertUsesShiftedOffsets) {
  ASSERT_EQ(tb_open_rw(dir.write("w", "abcdef").c_str()), 0);
  tbtest::push_edit(EDIT_INSERT, 0, {'X'});
  tbtest::push_edit(EDIT_WRITE, 1, {'Y'});
  Bytes want = {'X', 'Y', 'b', 'c', 'd', 'e', 'f'};
  EXPECT_EQ(read_logical(), want);
}

TEST_F(LogicalModel, EmptyJournalReadsTheMappingWithoutBuilding) {
  Bytes file = tbtest::random_bytes(100, 3);
  ASSERT_EQ(tb_open(dir.write("m", file).c_str()), 0);
  EXPECT_EQ(tb_file_size(), 100);
  EXPECT_EQ(read_logical(), file);
  // Without edits the bytes come straight from the mapping, so even a full read must not create
  // the table.
  EXPECT_EQ(S.logical, nullptr);
}

TEST(LogicalSize, NoFileOpenIsMinusOneWithoutMessage) {
  tb_close();
  ASSERT_EQ(tb_open(nullptr), -1);  // leaves "NULL path" pending
  EXPECT_EQ(tb_file_size(), -1);
  EXPECT_STREQ(tb_last_error(), "NULL path");
}

}  // namespace
