// Undo and redo through the exported functions: random runs of staging, undo
// and redo against a plain journal with a redo stack, the cap, what forgets
// the history, the refusals, and the edits a failed rewrite has kept.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "editing/child.h"
#include "editing/model.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using edtest::ModelEdit;
using tbtest::Bytes;

// Checks undo and redo by driving the exported functions and keeping the expected result beside
// them. The functions take no handle, so the open file, its journal and the edits taken back are
// state that the calls share, and each test opens a file before it stages. The random test turns
// model edits into calls through stage, moves them between two vectors as undo and redo succeed,
// and compares size, listing, bytes and a saved copy with a rebuild from the base. The other tests
// fix single rules with short sequences of calls.
Bytes read_all() {
  // Asks for one byte more than the reported size, so a read that runs past the end yields a
  // longer vector and fails the caller's comparison.
  Bytes got(static_cast<std::size_t>(tb_file_size()) + 1);
  std::int64_t n = tb_read(0, got.data(), static_cast<std::int64_t>(got.size()));
  EXPECT_GE(n, 0) << tb_last_error();
  got.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
  return got;
}

int stage(const ModelEdit &e) {
  if (e.kind == edtest::kDelete) return tb_delete(e.offset, e.len);
  std::string text = edtest::hex(e.data);
  return e.kind == edtest::kWrite ? tb_write(text.c_str(), e.offset) : tb_insert(text.c_str(), e.offset);
}

ModelEdit random_edit(std::mt19937_64 &rng, std::int64_t cur) {
  ModelEdit e{static_cast<edtest::ModelKind>(rng() % 3), 0, {}, 0};
  // One offset in eight lies at the end or up to four bytes past it: with cur 300, 300 to 304,
  // otherwise 0 to 299. An empty file takes 0, as a remainder by zero is undefined.
  e.offset = rng() % 8 == 0 ? cur + static_cast<std::int64_t>(rng() % 5) : (cur > 0 ? static_cast<std::int64_t>(rng() % cur) : 0);
  if (e.kind == edtest::kDelete) {
    // One length in ten reaches far past any end; the others run from 0 to 29, so deletions of
    // nothing are staged too and still count as journal entries.
    e.len = rng() % 10 == 0 ? INT64_MAX : static_cast<std::int64_t>(rng() % 30);
  } else {
    // At least one byte, because hex text without a pair is refused.
    e.data = tbtest::random_bytes(1 + rng() % 20, static_cast<std::uint32_t>(rng()));
  }
  return e;
}

int count_objects(const std::string &listing) {
  int n = 0;
  // The listing gives staged bytes as hex digits, so the marker can only come from an entry's
  // opening.
  for (std::size_t at = listing.find("{\"op\""); at != std::string::npos; at = listing.find("{\"op\"", at + 1)) ++n;
  return n;
}

class Undo : public ::testing::Test {
 protected:
  void SetUp() override {
    file_bytes = tbtest::random_bytes(300, 5);
    file = dir.write("f", file_bytes);
  }
  void TearDown() override { tb_close(); }
  tbtest::TempDir dir;
  Bytes file_bytes;
  std::string file;
};

// The views build the logical file incrementally; undo in between must leave
// them as a fresh build of the shorter journal would, and redo must bring
// back exactly the entry taken back.
TEST_F(Undo, RandomRunsMatchAJournalWithARedoStack) {
  // A fixed seed makes the round and step named in a failure repeat exactly.
  std::mt19937_64 rng(0xc0ffee);
  for (int round = 0; round < 150; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    Bytes base = tbtest::random_bytes(rng() % 5 == 0 ? 0 : rng() % 400, static_cast<std::uint32_t>(round));
    std::string path = dir.write("r", base);
    ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
    std::vector<ModelEdit> journal, redo;
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const auto choice = rng() % 10;
      if (choice < 5) {
        // The size comes from the model, so the choice of offsets does not depend on the code
        // under test.
        ModelEdit e = random_edit(rng, static_cast<std::int64_t>(tbtest::model_materialize(base, journal).size()));
        ASSERT_EQ(stage(e), 0) << tb_last_error();
        journal.push_back(e);
        redo.clear();
      } else if (choice < 8) {
        if (journal.empty()) {
          EXPECT_EQ(tb_undo(), -1);
          EXPECT_STREQ(tb_last_error(), "nothing to undo");
        } else {
          ASSERT_EQ(tb_undo(), 0) << tb_last_error();
          redo.push_back(journal.back());
          journal.pop_back();
        }
      } else {
        if (redo.empty()) {
          EXPECT_EQ(tb_redo(), -1);
          EXPECT_STREQ(tb_last_error(), "nothing to redo");
        } else {
          ASSERT_EQ(tb_redo(), 0) << tb_last_error();
          journal.push_back(redo.back());
          redo.pop_back();
        }
      }
      const Bytes want = tbtest::model_materialize(base, journal);
      ASSERT_EQ(tb_file_size(), static_cast<std::int64_t>(want.size()));
      EXPECT_EQ(count_objects(tb_staged_json()), static_cast<int>(journal.size()));
      // Not every step looks, so that several changes meet one build.
      if (rng() % 3 == 0) {
        ASSERT_EQ(read_all(), want);
      }
    }
    const Bytes want = tbtest::model_materialize(base, journal);
    ASSERT_EQ(read_all(), want);
    std::string copy = dir.file("copy");
    ASSERT_EQ(tb_save(copy.c_str()), 0) << tb_last_error();
    EXPECT_EQ(tbtest::read_file(copy), want);
  }
}

TEST_F(Undo, UndoingEverythingShowsTheFileAsOpened) {
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  ASSERT_EQ(tb_insert("01 02 03", 10), 0);
  ASSERT_EQ(tb_delete(0, 50), 0);
  // Makes a view with both edits staged, at 300 + 3 - 50 = 253 bytes, so the undos must take back
  // what has already been built.
  ASSERT_NE(*tb_page(0, 4, "raw"), '\0');
  ASSERT_EQ(tb_undo(), 0);
  ASSERT_EQ(tb_undo(), 0);
  EXPECT_EQ(tb_file_size(), 300);
  EXPECT_EQ(read_all(), file_bytes);
  EXPECT_STREQ(tb_staged_json(), "[]");
  EXPECT_NE(std::string(tb_info_json()).find("\"modified\":0,\"staged_bytes\":0}"), std::string::npos) << tb_info_json();
  // Saving in place with nothing staged writes nothing, and forgets the redo.
  ASSERT_EQ(tb_save(nullptr), 0);
  EXPECT_EQ(tb_redo(), -1);
  EXPECT_STREQ(tb_last_error(), "nothing to redo");
  EXPECT_EQ(tbtest::read_file(file), file_bytes);
}

TEST_F(Undo, TheCapCountsStagedEntriesOnly) {
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  // Offsets wrap at 300, so all bytes become aa, and the last write, i = 999, lands on offset 99.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(tb_write("aa", i % 300), 0) << i;
  EXPECT_EQ(tb_write("bb", 0), -1);
  EXPECT_STREQ(tb_last_error(), "staged edits cap reached (1000)");
  // Five undos and five redos come back to 1000 entries, so the next write is refused again.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(tb_undo(), 0);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(tb_redo(), 0);
  EXPECT_EQ(tb_write("bb", 0), -1);
  // Leaves 999 entries, so one more write fits; that write also drops the undone one, which is why
  // the redo below fails.
  ASSERT_EQ(tb_undo(), 0);
  ASSERT_EQ(tb_write("bb", 299), 0) << tb_last_error();
  EXPECT_EQ(count_objects(tb_staged_json()), 1000);
  EXPECT_EQ(tb_redo(), -1);
  // The undone write at 99 shows no trace, since earlier passes had set that byte to aa too.
  Bytes want(300, 0xaa);
  want[299] = 0xbb;
  EXPECT_EQ(read_all(), want);
}

// Each row: what is done after two edits and one undo; afterwards neither an
// undo (where `undo_left` is false) nor a redo is possible.
struct Forgetting {
  const char *name;
  std::function<void(const std::string &dir)> action;
  bool undo_left;
};

TEST_F(Undo, DiscardSaveAndReopeningForgetTheHistory) {
  const std::vector<Forgetting> cases = {
      {"a new edit", [](const std::string &) { ASSERT_EQ(tb_write("00", 0), 0); }, true},
      {"discard", [](const std::string &) { ASSERT_EQ(tb_discard(), 0); }, false},
      {"save to another path", [](const std::string &d) { ASSERT_EQ(tb_save((d + "/other").c_str()), 0); }, false},
      {"save in place", [](const std::string &) { ASSERT_EQ(tb_save(nullptr), 0); }, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    dir.write("f", file_bytes);
    ASSERT_EQ(tb_open_rw(file.c_str()), 0);
    ASSERT_EQ(tb_write("11", 1), 0);
    ASSERT_EQ(tb_write("22", 2), 0);
    // Leaves one edit to undo and one to redo, so the action has both to forget.
    ASSERT_EQ(tb_undo(), 0);
    // An ASSERT that fails inside an action returns from the action only; the checks below still
    // run.
    c.action(dir.path());
    EXPECT_EQ(tb_redo(), -1);
    EXPECT_STREQ(tb_last_error(), "nothing to redo");
    if (!c.undo_left) {
      EXPECT_EQ(tb_undo(), -1);
      EXPECT_STREQ(tb_last_error(), "nothing to undo");
    }
  }
  // Opening again drops the journal and what was taken back.
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  ASSERT_EQ(tb_write("11", 1), 0);
  ASSERT_EQ(tb_undo(), 0);
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  EXPECT_EQ(tb_redo(), -1);
  EXPECT_STREQ(tb_last_error(), "nothing to redo");
}

TEST_F(Undo, RefusalsChangeNothing) {
  tb_close();
  EXPECT_EQ(tb_undo(), -1);
  EXPECT_STREQ(tb_last_error(), "no file open");
  EXPECT_EQ(tb_redo(), -1);
  EXPECT_STREQ(tb_last_error(), "no file open");

  // The mode is checked ahead of the empty history: nothing is staged here either, yet the message
  // names read-only.
  ASSERT_EQ(tb_open(file.c_str()), 0);
  EXPECT_EQ(tb_undo(), -1);
  EXPECT_STREQ(tb_last_error(), "file opened read-only - use tb_open_rw");
  EXPECT_EQ(tb_redo(), -1);
  EXPECT_STREQ(tb_last_error(), "file opened read-only - use tb_open_rw");

  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  EXPECT_EQ(tb_undo(), -1);
  EXPECT_STREQ(tb_last_error(), "nothing to undo");
  ASSERT_EQ(tb_write("ab cd", 3), 0);
  ASSERT_EQ(tb_undo(), 0);
  ASSERT_EQ(tb_redo(), 0);
  const std::string listing = tb_staged_json();
  const Bytes bytes = read_all();
  EXPECT_EQ(tb_redo(), -1);
  EXPECT_STREQ(tb_last_error(), "nothing to redo");
  EXPECT_EQ(tb_staged_json(), listing);
  EXPECT_EQ(read_all(), bytes);
  ASSERT_EQ(tb_undo(), 0);
  EXPECT_EQ(tb_undo(), -1);
  EXPECT_STREQ(tb_last_error(), "nothing to undo");
  EXPECT_EQ(read_all(), file_bytes);
}

// A hard-linked open file is saved in place; when that fails, the file is put
// back as it was and the journal stays whole: undo still takes every edit back.
TEST_F(Undo, AFailedSaveInPlaceLeavesEveryEditToUndo) {
  Bytes big = tbtest::random_bytes(64 * 1024, 8);
  std::string opened = dir.write("big", big);
  ASSERT_EQ(link(opened.c_str(), dir.file("alias").c_str()), 0);
  std::string report = edtest::in_child([&] {
    edtest::Checks c;
    c.expect(tb_open_rw(opened.c_str()) == 0, "open");
    c.expect(tb_write("ff ee", 0) == 0 && tb_insert("01 02", 100) == 0, "stage");
    const Bytes edited = read_all();
    // The logical file is 65536 + 2 = 65538 bytes, the insertion alone adding to the size, so an
    // 8192-byte limit stops the rewrite. The limit applies to a process, hence the child.
    c.expect(edtest::limit_file_size(8192), "setrlimit");
    c.expect(tb_save(nullptr) == -1, "save under the limit succeeded");
    c.expect(tbtest::read_file(opened) == big, "the file was not put back");
    c.expect(read_all() == edited, "the views lost the edits");
    c.expect(tb_undo() == 0 && tb_undo() == 0, std::string("undo: ") + tb_last_error());
    c.expect(read_all() == big, "undo did not go back to the file");
    // Two edits were staged, so a third undo must find nothing; success would mean the failed save
    // had added an entry.
    c.expect(tb_undo() == -1, "third undo");
    return c.failed;
  });
  EXPECT_EQ(report, "");
}

}  // namespace
