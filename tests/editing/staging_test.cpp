// Staging, listing and discarding edits: the order of the checks, the exact
// listing text, the cap and the growth of the journal.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/state.h"
#include "editing/model.h"
#include "editing/stage.h"
#include "support/temp_files.h"
#include "tbhex.h"
#include "support/default_file.h"

// Lets the deliberately impossible allocation below come back null under
// AddressSanitizer instead of aborting the test.
extern "C" __attribute__((visibility("default"), used)) const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

using tbtest::Bytes;

// Each test gets its own 100-byte file in a fresh directory, and opens it itself, since the tests
// differ in whether it is opened writable, read-only or not at all. The engine state S outlives a
// test, so TearDown closes whatever is still open, also after a failed assertion has ended the
// test early.
class Staging : public ::testing::Test {
 protected:
  void SetUp() override { file = dir.write("f", tbtest::random_bytes(100, 3)); }
  void TearDown() override { tb_close(); }
  tbtest::TempDir dir;
  std::string file;
};

// Counts entries by the opening text of each object. The bytes are listed as hex digits, so an
// entry's data can never contain that text and be counted twice. An empty listing gives 0.
int count_objects(const std::string &listing) {
  int n = 0;
  for (std::size_t at = listing.find("{\"op\""); at != std::string::npos; at = listing.find("{\"op\"", at + 1)) ++n;
  return n;
}

TEST_F(Staging, ListingShowsEachEntryExactly) {
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  EXPECT_STREQ(tb_staged_json(), "[]");
  // Upper-case digits and the space come back as "dead", and offset 16 is listed in hex, padded to
  // twelve digits.
  ASSERT_EQ(tb_write("DE AD", 16), 0);
  ASSERT_EQ(tb_delete(32, 4), 0);
  EXPECT_STREQ(tb_staged_json(),
               "[{\"op\":\"write\",\"offset\":\"0x000000000010\",\"len\":2,\"bytes\":\"dead\"}, "
               "{\"op\":\"delete\",\"offset\":\"0x000000000020\",\"len\":4}]");
  ASSERT_EQ(tb_discard(), 0);

  // Longer than the listing shows: len must say 100 while bytes stops after the first 64, which is
  // 128 digits.
  Bytes hundred = tbtest::random_bytes(100, 9);
  ASSERT_EQ(tb_insert(edtest::hex(hundred).c_str(), 5), 0);
  // 2^48 needs thirteen hex digits, so this proves that twelve is a minimum width and that nothing
  // is cut off. A deletion of length 0 is an entry like any other.
  ASSERT_EQ(tb_delete(std::int64_t{1} << 48, 0), 0);
  // The length is listed as it was asked for, not clipped to the file's size.
  ASSERT_EQ(tb_delete(0, INT64_MAX), 0);
  // The largest offset is accepted, although offset plus length would not fit in 64 bits. The text
  // also mixes cases and three kinds of separator.
  ASSERT_EQ(tb_write("0a:Bc,\t7F", INT64_MAX), 0);
  std::string want = "[{\"op\":\"insert\",\"offset\":\"0x000000000005\",\"len\":100,\"bytes\":\"" +
                     edtest::hex(Bytes(hundred.begin(), hundred.begin() + 64)) +
                     "\"}, {\"op\":\"delete\",\"offset\":\"0x1000000000000\",\"len\":0}"
                     ", {\"op\":\"delete\",\"offset\":\"0x000000000000\",\"len\":9223372036854775807}"
                     ", {\"op\":\"write\",\"offset\":\"0x7fffffffffffffff\",\"len\":3,\"bytes\":\"0abc7f\"}]";
  EXPECT_EQ(tb_staged_json(), want);
}

// Each row: how the file is open, the call, and the message it must leave.
// Nothing is ever staged by these calls.
struct BadCall {
  const char *name;
  int open_mode;  // -1 none, 0 read-only, 1 writable
  // Held as a function so that the call runs only after the loop has opened the file the way the
  // row asks.
  std::function<int()> call;
  const char *message;
};

TEST_F(Staging, BadCallsFailInTheDocumentedOrder) {
  // Where several things are wrong, the message shows which check comes first: the length or the
  // text, then whether a file is open, then whether it is writable, and the offset last. So
  // tb_write("de", -1) with no file says "no file open", and on a writable file "negative offset".
  const std::vector<BadCall> cases = {
      {"negative length before the file state", -1, [] { return tb_delete(-1, -1); }, "negative length"},
      {"delete with no file", -1, [] { return tb_delete(0, 0); }, "no file open"},
      {"null text with no file", -1, [] { return tb_write(nullptr, 0); }, "NULL hex_bytes"},
      {"bad text before the file state", -1, [] { return tb_insert("zz", 0); }, "invalid hex bytes: zz"},
      {"wildcard before the file state", -1, [] { return tb_write("de ?? ad", 0); },
       "wildcards not allowed in patch bytes"},
      {"valid text with no file", -1, [] { return tb_write("de", -1); }, "no file open"},
      {"discard with no file", -1, [] { return tb_discard(); }, "no file open"},
      {"write on a read-only file", 0, [] { return tb_write("de", 0); }, "file opened read-only - use tb_open_rw"},
      {"insert on a read-only file", 0, [] { return tb_insert("de", -4); }, "file opened read-only - use tb_open_rw"},
      {"delete on a read-only file", 0, [] { return tb_delete(-3, 1); }, "file opened read-only - use tb_open_rw"},
      {"negative length on a read-only file", 0, [] { return tb_delete(0, -1); }, "negative length"},
      {"negative offset of a write", 1, [] { return tb_write("de", -1); }, "negative offset"},
      {"negative offset of an insertion", 1, [] { return tb_insert("de", INT64_MIN); }, "negative offset"},
      {"negative offset of a deletion", 1, [] { return tb_delete(-1, 0); }, "negative offset"},
      {"negative length with a negative offset", 1, [] { return tb_delete(-1, -1); }, "negative length"},
      {"odd digits", 1, [] { return tb_write("abc", 0); }, "invalid hex bytes: abc"},
      {"separator inside a pair", 1, [] { return tb_write("a bc", 0); }, "invalid hex bytes: a bc"},
      {"0x prefix", 1, [] { return tb_insert("0x41", 0); }, "invalid hex bytes: 0x41"},
      {"empty text", 1, [] { return tb_insert("", 0); }, "invalid hex bytes: "},
      {"separators only", 1, [] { return tb_write(" ,:", 0); }, "invalid hex bytes:  ,:"},
      {"null text", 1, [] { return tb_insert(nullptr, 0); }, "NULL hex_bytes"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.open_mode == 0) {
      ASSERT_EQ(tb_open(file.c_str()), 0);
    } else if (c.open_mode == 1) {
      ASSERT_EQ(tb_open_rw(file.c_str()), 0);
    }
    EXPECT_EQ(c.call(), -1);
    EXPECT_STREQ(tb_last_error(), c.message);
    // With a file open, an empty journal lists as "[]" and can be discarded; with none open the
    // listing is an empty string.
    if (c.open_mode >= 0) {
      EXPECT_STREQ(tb_staged_json(), "[]");
      EXPECT_EQ(S.journal.n_edits(), 0);
      EXPECT_EQ(S.journal.logical_stale(), 0u);
      EXPECT_EQ(tb_discard(), 0);
    } else {
      EXPECT_STREQ(tb_staged_json(), "");
    }
    tb_close();
  }
}

TEST_F(Staging, JournalGrowsByDoublingUpToTheCap) {
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  EXPECT_EQ(S.journal.edits_cap(), 0);
  EXPECT_EQ(S.journal.edits(), nullptr);
  for (int i = 0; i < 1000; ++i) {
    // The three kinds take turns, so they must share one array and one count. From i = 100 on the
    // offsets reach past the original 100 bytes, which staging allows.
    int rc = i % 3 == 0 ? tb_write("01", i) : i % 3 == 1 ? tb_insert("02 03", i) : tb_delete(i, 1);
    ASSERT_EQ(rc, 0) << i << ": " << tb_last_error();
    // The array grows only when it is full: the 64th entry (i = 63) still fits in 64 slots, and
    // the 65th doubles them to 128.
    std::int64_t want_cap = i < 64 ? 64 : i < 128 ? 128 : i < 256 ? 256 : i < 512 ? 512 : 1024;
    ASSERT_EQ(S.journal.edits_cap(), want_cap) << i;
    ASSERT_EQ(S.journal.n_edits(), i + 1);
  }
  // The limit is on entries, not on slots: 24 of the 1024 are still free here.
  EXPECT_EQ(tb_write("ff", 0), -1);
  EXPECT_STREQ(tb_last_error(), "staged edits cap reached (1000)");
  EXPECT_EQ(tb_delete(0, 0), -1);
  EXPECT_EQ(tb_insert("ff", 0), -1);
  EXPECT_EQ(tb_write("ff", -1), -1);
  EXPECT_STREQ(tb_last_error(), "negative offset") << "the offset is checked before the cap";
  EXPECT_EQ(tb_delete(-1, 0), -1);
  EXPECT_STREQ(tb_last_error(), "negative offset");
  // Puts the cap message back in place of "negative offset", because the check after the discard
  // below expects to find it.
  EXPECT_EQ(tb_delete(0, 0), -1);
  EXPECT_STREQ(tb_last_error(), "staged edits cap reached (1000)");
  EXPECT_EQ(S.journal.n_edits(), 1000);
  EXPECT_EQ(count_objects(tb_staged_json()), 1000);

  // Discarding keeps the array and the pending message; staging works again.
  const StagedEdit *array = S.journal.edits();
  ASSERT_EQ(tb_discard(), 0);
  EXPECT_STREQ(tb_last_error(), "staged edits cap reached (1000)");
  EXPECT_EQ(S.journal.edits(), array);
  EXPECT_EQ(S.journal.edits_cap(), 1024);
  EXPECT_STREQ(tb_staged_json(), "[]");
  ASSERT_EQ(tb_write("ab", 1), 0);
  EXPECT_EQ(count_objects(tb_staged_json()), 1);
}

TEST_F(Staging, KeepsItsOwnCopyOfTheBytes) {
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  unsigned char bytes[3] = {0x11, 0x22, 0x33};
  // Staged below the text interface, which takes only hex text, so that the test owns the source
  // buffer and can change it afterwards.
  ASSERT_EQ(tq_stage(S, EDIT_INSERT, 7, bytes, 3), 0);
  bytes[0] = 0xEE;
  EXPECT_STREQ(tb_staged_json(), "[{\"op\":\"insert\",\"offset\":\"0x000000000007\",\"len\":3,\"bytes\":\"112233\"}]");
  EXPECT_NE(S.journal[0].data, bytes);
}

TEST_F(Staging, FailedCopyLeavesTheJournalAsItWas) {
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  // One good entry first, so that there is a journal and a built logical file for the failure to
  // damage.
  ASSERT_EQ(tb_write("aa bb", 2), 0);
  ASSERT_STRNE(tb_page(0, 1, "raw"), "");  // builds the logical file
  ASSERT_EQ(S.journal.logical_stale(), 0u);
  // Copied into a string, so the later comparison does not depend on what the returned pointer
  // then points to.
  std::string before = tb_staged_json();
  unsigned char byte = 0;
  // No allocator can satisfy this length, so the copy really fails (the source
  // is never read).
  EXPECT_EQ(tq_stage(S, EDIT_WRITE, 0, &byte, INT64_MAX / 2), -1);
  EXPECT_STREQ(tb_last_error(), "out of memory");
  EXPECT_EQ(tb_staged_json(), before);
  EXPECT_EQ(S.journal.n_edits(), 1);
  // Still not stale: a failed call must not mark the pieces as out of date when no entry was
  // added.
  EXPECT_EQ(S.journal.logical_stale(), 0u);
}

TEST_F(Staging, ViewsFollowStagingAndDiscard) {
  Bytes original = tbtest::read_file(file);
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  ASSERT_EQ(tb_insert("00 01", 0), 0);
  // Staging applies the entry to the pieces at once: no build is left to a view.
  EXPECT_EQ(S.journal.logical_stale(), 0u);
  ASSERT_NE(S.logical, nullptr);
  EXPECT_EQ(tb_file_size(), 102);
  ASSERT_EQ(tb_write("ff", 2), 0);  // offsets of the file with the insertion applied
  ASSERT_EQ(tb_delete(1000, 5), 0);  // past the end: staged, removes nothing
  std::string page = tb_page(0, 1, "raw");
  // The row holds 16 bytes: the two inserted, the ff, and 13 of the original starting at index 1.
  // Original byte 0 had moved to offset 2, where the ff replaced it.
  EXPECT_NE(page.find("\"bytes_hex\":\"0001ff" + edtest::hex(Bytes(original.begin() + 1, original.begin() + 14))),
            std::string::npos)
      << page;
  EXPECT_EQ(S.journal.logical_stale(), 0u);
  // Offset 0 now holds an inserted byte, so this edit changes data of an earlier entry and not of
  // the file: 00 becomes ee.
  ASSERT_EQ(tb_write("ee", 0), 0);
  EXPECT_EQ(S.journal.logical_stale(), 0u);
  EXPECT_NE(std::string(tb_page(0, 1, "raw")).find("\"bytes_hex\":\"ee01ff"), std::string::npos);

  ASSERT_EQ(tb_discard(), 0);
  // With no edits left there is no logical file, and the size and the page come out as those of
  // the file on disk.
  EXPECT_EQ(S.logical, nullptr);
  EXPECT_EQ(S.journal.logical_stale(), 0u);
  EXPECT_EQ(tb_file_size(), 100);
  page = tb_page(0, 1, "raw");
  EXPECT_NE(page.find(edtest::hex(Bytes(original.begin(), original.begin() + 16))), std::string::npos) << page;
  EXPECT_EQ(tbtest::read_file(file), original);  // staging never touches the disk
}

}  // namespace
