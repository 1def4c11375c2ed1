// Journals of handles: edits given as bytes, no cap, undo and redo at any
// length, and the listing in ranges; checked against a plain model.
#include <gtest/gtest.h>

#include <cinttypes>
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

// Two lower-case digits a byte, no separators, so the same text serves as input to the hex
// functions and as the exact "bytes" value expected in the listing. No bytes give an empty string.
std::string hex_of(const Bytes &b) {
  std::string s;
  char pair[3];
  for (unsigned char c : b) {
    std::snprintf(pair, sizeof pair, "%02x", c);
    s += pair;
  }
  return s;
}

// The listing entry the engine writes for `e`.
std::string entry_json(const ModelEdit &e) {
  char head[128];
  const char *op = e.kind == tbtest::kWrite ? "write" : e.kind == tbtest::kInsert ? "insert" : "delete";
  // A delete carries its length in len and has no data; the other kinds carry it in data and leave
  // len at 0.
  const long long len = e.kind == tbtest::kDelete ? e.len : static_cast<long long>(e.data.size());
  std::snprintf(head, sizeof head, "{\"op\":\"%s\",\"offset\":\"0x%012llx\",\"len\":%lld", op,
                static_cast<unsigned long long>(e.offset), len);
  std::string s = head;
  // Only the first 64 bytes are listed, while "len" above still gives the full count: an edit of
  // 100 bytes shows 128 digits and "len":100. A delete has no "bytes" key at all.
  if (e.kind != tbtest::kDelete)
    s += ",\"bytes\":\"" + hex_of(Bytes(e.data.begin(), e.data.begin() + std::min<std::size_t>(64, e.data.size()))) + "\"";
  return s + "}";
}

// What a range request must return: cut at the end of the journal, and "[]" when the count is 0 or
// first lies at or past the end.
std::string listing(const std::vector<ModelEdit> &journal, std::size_t first, std::size_t count) {
  std::string s = "[";
  for (std::size_t i = first; i < first + count && i < journal.size(); ++i) s += (i == first ? "" : ", ") + entry_json(journal[i]);
  return s == "[" ? "[]" : s + "]";
}

Bytes logical(tb_file *f) {
  // One byte more than the reported size is asked for, so a read that ran past the logical end
  // would show up as a longer result in the comparisons.
  Bytes b(static_cast<std::size_t>(tbf_file_size(f)) + 1);
  const std::int64_t n = tbf_read(f, 0, b.data(), static_cast<std::int64_t>(b.size()));
  b.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return b;
}

// The members initialise in the order declared, and path needs both others: the directory must
// exist and the bytes be drawn before the file is written.
class HandleJournal : public ::testing::Test {
 protected:
  tbtest::TempDir dir;
  Bytes file = tbtest::random_bytes(4096, 21);
  std::string path = dir.write("f", file);
};

// Two handles on one file get the same edits, one as hex text and one as raw bytes; after each
// call the results must agree, and at the end the listings and the logical bytes.
TEST_F(HandleJournal, BytesStageAsTheirHexTextDoes) {
  tb_file *by_hex = tbf_open(path.c_str(), 1);
  tb_file *by_bytes = tbf_open(path.c_str(), 1);
  ASSERT_TRUE(by_hex != nullptr && by_bytes != nullptr);
  // Zero bytes at the start and in the middle: taking the buffer for a C string would lose
  // everything from the first one.
  const Bytes with_nul = {0x00, 0xff, 0x00, 0x41};
  struct Edit {
    bool insert;
    std::int64_t offset;
    Bytes bytes;
  };
  // The edits build on each other. The insert at 10 grows the file from 4096 to 4097 bytes, so the
  // four bytes written at 4094 run over the end and make it 4098. Later offsets lie wholly past
  // the end, and the last insert is empty.
  const std::vector<Edit> edits = {{false, 0, with_nul}, {true, 10, {0x7f}}, {false, 4094, {1, 2, 3, 4}},
                                   {true, 1 << 20, {9, 9}}, {false, 5000, {5}}, {true, 3, {}}};
  for (const Edit &e : edits) {
    const std::string hex = hex_of(e.bytes);
    const int a = e.insert ? tbf_insert(by_hex, hex.c_str(), e.offset) : tbf_write(by_hex, hex.c_str(), e.offset);
    const int b = e.insert ? tbf_insert_bytes(by_bytes, e.offset, e.bytes.data(), e.bytes.size())
                           : tbf_write_bytes(by_bytes, e.offset, e.bytes.data(), e.bytes.size());
    // Compared with the other handle's result rather than with 0, so the empty insert only has to
    // be treated alike by both.
    EXPECT_EQ(b, a) << hex;
  }
  EXPECT_EQ(std::string(tbf_staged_json(by_bytes)), tbf_staged_json(by_hex));
  EXPECT_EQ(logical(by_bytes), logical(by_hex));

  // The same refusals, in the same order, after the one for a missing buffer.
  const unsigned char one = 1;
  // A null buffer is refused even with length 0.
  EXPECT_EQ(tbf_write_bytes(by_bytes, 0, nullptr, 0), -1);
  EXPECT_STREQ(tb_last_error(), "NULL bytes");
  EXPECT_EQ(tb_last_error_code(), TB_ERR_ARGUMENT);
  EXPECT_EQ(tbf_insert_bytes(by_bytes, -1, &one, 1), -1);
  EXPECT_STREQ(tb_last_error(), "negative offset");
  EXPECT_EQ(tbf_write_bytes(nullptr, 0, &one, 1), -1);
  EXPECT_STREQ(tb_last_error(), "no file open");
  tb_file *read_only = tbf_open(path.c_str(), 0);
  EXPECT_EQ(tbf_write_bytes(read_only, 0, &one, 1), -1);
  EXPECT_STREQ(tb_last_error(), "file opened read-only - use tb_open_rw");
  tbf_close(read_only);
  tbf_close(by_hex);
  tbf_close(by_bytes);

  // The default handle's journal keeps its cap.
  ASSERT_EQ(tb_open_rw(path.c_str()), 0);
  // Offsets 0 to 999 fill the cap exactly; the next edit is refused although it is an insert, as
  // all kinds share one count.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(tb_write_bytes(i, &one, 1), 0) << i;
  EXPECT_EQ(tb_insert_bytes(0, &one, 1), -1);
  EXPECT_STREQ(tb_last_error(), "staged edits cap reached (1000)");
  EXPECT_EQ(tb_last_error_code(), TB_ERR_LIMIT);
  tb_close();
}

// Thousands of edits, undos and redos, the views checked against the model
// every so often; then the listing, whole and in ranges.
TEST_F(HandleJournal, LongJournalsWithUndoAndRedoMatchTheModel) {
  tb_file *f = tbf_open(path.c_str(), 1);
  ASSERT_NE(f, nullptr);
  std::mt19937_64 rng(5);
  std::vector<ModelEdit> journal, undone;
  // Offsets are drawn below size + 8, so some fall up to 7 bytes past the end, and the modulus
  // stays above zero when the file has become empty.
  std::int64_t size = static_cast<std::int64_t>(file.size());
  for (int step = 0; step < 6000; ++step) {
    const unsigned r = rng() % 10;
    // One step in ten tries an undo and one a redo; with nothing to take back or restore, the step
    // stages a new edit instead, so neither call is made on an empty stack.
    if (r == 0 && !journal.empty()) {
      ASSERT_EQ(tbf_undo(f), 0);
      undone.push_back(journal.back());
      journal.pop_back();
    } else if (r == 1 && !undone.empty()) {
      ASSERT_EQ(tbf_redo(f), 0);
      journal.push_back(undone.back());
      undone.pop_back();
    } else {
      ModelEdit e{static_cast<tbtest::ModelKind>(rng() % 3), static_cast<std::int64_t>(rng() % (size + 8)), {}, 0};
      int rc;
      if (e.kind == tbtest::kDelete) {
        // Lengths 0 to 4: a delete of nothing, or one reaching past the end, is still accepted and
        // takes its own journal entry.
        e.len = static_cast<std::int64_t>(rng() % 5);
        rc = tbf_delete(f, e.offset, e.len);
      } else {
        e.data = tbtest::random_bytes(1 + rng() % 3, static_cast<std::uint32_t>(rng()));
        rc = e.kind == tbtest::kWrite ? tbf_write_bytes(f, e.offset, e.data.data(), e.data.size())
                                      : tbf_insert_bytes(f, e.offset, e.data.data(), e.data.size());
      }
      ASSERT_EQ(rc, 0) << step << ": " << tb_last_error();
      journal.push_back(e);
      // A new edit drops what could be redone, so a redo is expected to work only after undos with
      // no new edit since.
      undone.clear();
    }
    size = tbf_file_size(f);
    // The model replays the whole journal from the opened bytes, so it runs at every 250th step
    // and the last one, 25 times in all.
    if (step % 250 == 0 || step == 5999) {
      const Bytes want = tbtest::model_materialize(file, journal);
      ASSERT_EQ(size, static_cast<std::int64_t>(want.size())) << step;
      ASSERT_EQ(logical(f), want) << step;
      // A short read somewhere in the middle, through the pread route.
      Bytes part(100);
      const std::int64_t at = size / 3;
      ASSERT_EQ(tbf_read(f, at, part.data(), 100), std::min<std::int64_t>(100, size - at));
      ASSERT_TRUE(std::equal(part.begin(), part.begin() + std::min<std::int64_t>(100, size - at), want.begin() + at));
    }
  }
  // Makes sure the listing below is read in at least five ranges of 1000.
  ASSERT_GT(journal.size(), 4000u);
  EXPECT_EQ(tbf_staged_count(f), static_cast<std::int64_t>(journal.size()));
  std::int64_t staged_bytes = 0;
  // A delete counts the length asked for, even where fewer bytes were there to remove. The closing
  // brace in the search text keeps a longer number with the same leading digits from matching.
  for (const ModelEdit &e : journal) staged_bytes += e.kind == tbtest::kDelete ? e.len : static_cast<std::int64_t>(e.data.size());
  EXPECT_NE(std::string(tbf_info_json(f)).find("\"staged_bytes\":" + std::to_string(staged_bytes) + "}"), std::string::npos);

  // In ranges: every entry once, in order; a range past the end is "[]".
  for (std::size_t first = 0; first < journal.size(); first += 1000)
    ASSERT_EQ(std::string(tbf_staged_json_range(f, static_cast<std::int64_t>(first), 1000)), listing(journal, first, 1000)) << first;
  EXPECT_EQ(std::string(tbf_staged_json_range(f, 7, 3)), listing(journal, 7, 3));
  EXPECT_EQ(std::string(tbf_staged_json_range(f, 0, 5000)), listing(journal, 0, 1000)) << "a range holds at most 1000";
  EXPECT_STREQ(tbf_staged_json_range(f, static_cast<std::int64_t>(journal.size()), 10), "[]");
  EXPECT_STREQ(tbf_staged_json_range(f, 0, 0), "[]");
  // An empty string means the request was refused, unlike "[]", which is a valid range with no
  // entries.
  EXPECT_STREQ(tbf_staged_json_range(f, -1, 10), "");
  EXPECT_STREQ(tb_last_error(), "negative index or count");
  EXPECT_STREQ(tbf_staged_json_range(f, 0, -1), "");

  // Whole while it fits; past that the listing refuses instead of cutting.
  ASSERT_EQ(tbf_discard(f), 0);
  journal.clear();
  for (int i = 0; i < 2000; ++i) {
    // 64 bytes is the most an entry lists, so each entry takes about 190 characters: 2000 make
    // some 380 KB and are listed whole, 6000 make over 1.1 MB and are refused.
    journal.push_back(ModelEdit{tbtest::kInsert, i, Bytes(64, static_cast<unsigned char>(i)), 0});
    ASSERT_EQ(tbf_insert_bytes(f, i, journal.back().data.data(), 64), 0);
  }
  EXPECT_EQ(std::string(tbf_staged_json(f)), listing(journal, 0, journal.size()));
  // These reuse the last block and are not added to the model's journal, so from here on only the
  // engine's count is compared.
  for (int i = 2000; i < 6000; ++i) ASSERT_EQ(tbf_insert_bytes(f, i, journal.back().data.data(), 64), 0);
  EXPECT_STREQ(tbf_staged_json(f), "");
  EXPECT_STREQ(tb_last_error(), "too many staged edits to list at once (6000)");
  EXPECT_EQ(tb_last_error_code(), TB_ERR_LIMIT);
  EXPECT_EQ(tbf_staged_count(f), 6000);
  EXPECT_EQ(tbf_staged_count(nullptr), -1);

  // A save writes what the views show.
  const Bytes want = logical(f);
  ASSERT_EQ(tbf_save(f, dir.file("saved").c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(dir.file("saved")), want);
  EXPECT_EQ(tbf_staged_count(f), 0);
  tbf_close(f);
}

}  // namespace
