// Handles: each one a file of its own with its own journal and tables, each
// function giving what its tb_ twin gives on the default handle.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;

// Makes the same bytes for the same n and seed. The 32-bit state wraps on purpose, and the top
// byte is taken because the low bits of such a generator repeat after short periods. Seed 7 gives
// a state of 3429651764 and so a first byte of 0xCC. The word is then written over the pattern at
// each listed offset where all four letters fit.
Bytes pattern_file(std::size_t n, unsigned seed) {
  Bytes b(n);
  std::uint32_t x = seed;
  for (auto &c : b) {
    x = x * 1103515245u + 12345u;
    c = static_cast<unsigned char>(x >> 24);
  }
  // A few occurrences of a known word for the searches.
  for (std::size_t at : {5u, 700u, 1500u, 4000u})
    if (at + 4 <= n) std::copy_n("WORD", 4, b.begin() + static_cast<long>(at));
  return b;
}

// One step as a host sees it: whatever the call returns, written as text,
// then the message it leaves.
struct Step {
  const char *name;
  std::function<std::string()> on_default;
  // Takes the handle when called, so the list can be built without knowing it.
  std::function<std::string(tb_file *)> on_handle;
};

std::string num(long long v) { return std::to_string(v); }
// The argument is a finished string by the time the body runs, so the message read here is the one
// left after the call whose result is passed in.
std::string with_error(const std::string &result) { return result + " | " + tb_last_error(); }

// Builds the list that both sides run. The lambdas capture the paths by value because the strings
// passed in may be temporaries that are gone before the steps run. The two save paths differ so
// that neither save overwrites the other and the results can be compared.
std::vector<Step> steps(const std::string &other, const std::string &saved_default, const std::string &saved_handle) {
  // A null handle selects the default file's function. A short read is cut to the bytes delivered,
  // and a failure becomes the text -1, so both sides can be compared as strings.
  auto read = [](tb_file *f, std::int64_t off, std::int64_t len) {
    std::string buf(static_cast<std::size_t>(len), '\0');
    std::int64_t n = f == nullptr ? tb_read(off, buf.data(), len) : tbf_read(f, off, buf.data(), len);
    return n < 0 ? std::string("-1") : buf.substr(0, static_cast<std::size_t>(n));
  };
  // The order matters, as later steps use what earlier ones leave: the result and field steps need
  // the search or comparison before them, undo needs the edits, and the save writes what is still
  // staged. A new step that edits or searches changes what the following steps see.
  return {
      {"file_size", [] { return num(tb_file_size()); }, [](tb_file *f) { return num(tbf_file_size(f)); }},
      {"page", [] { return std::string(tb_page(-5, 3, nullptr)); },
       [](tb_file *f) { return std::string(tbf_page(f, -5, 3, nullptr)); }},
      {"page raw", [] { return std::string(tb_page(100, 2000, "raw")); },
       [](tb_file *f) { return std::string(tbf_page(f, 100, 2000, "raw")); }},
      {"ascii", [] { return std::string(tb_ascii_only(3, 0)); },
       [](tb_file *f) { return std::string(tbf_ascii_only(f, 3, 0)); }},
      {"read", [read] { return read(nullptr, 690, 40); }, [read](tb_file *f) { return read(f, 690, 40); }},
      {"inspect", [] { return std::string(tb_inspect_json(700)); },
       [](tb_file *f) { return std::string(tbf_inspect_json(f, 700)); }},
      {"inspect negative", [] { return with_error(tb_inspect_json(-1)); },
       [](tb_file *f) { return with_error(tbf_inspect_json(f, -1)); }},
      {"search", [] { return num(tb_search("ascii", "WORD", 6)); },
       [](tb_file *f) { return num(tbf_search(f, "ascii", "WORD", 6)); }},
      {"search results",
       [] { return num(tb_search_count()) + num(tb_search_total()) + num(tb_search_truncated()) +
                   num(tb_search_next()) + num(tb_search_last()); },
       [](tb_file *f) {
         // The numbers are joined as text, not added: counts of 4 and 4 give 44, so two
         // differences cannot cancel out as they might in a sum.
         return num(tbf_search_count(f)) + num(tbf_search_total(f)) + num(tbf_search_truncated(f)) +
                num(tbf_search_next(f)) + num(tbf_search_last(f));
       }},
      {"search fields",
       [] { return std::string(tb_search_field(1, "context_ascii")) + tb_search_field(0, "context_hex"); },
       [](tb_file *f) { return std::string(tbf_search_field(f, 1, "context_ascii")) + tbf_search_field(f, 0, "context_hex"); }},
      {"search field errors", [] { return with_error(tb_search_field(7, "offset")) + with_error(tb_search_field(0, "x")); },
       [](tb_file *f) { return with_error(tbf_search_field(f, 7, "offset")) + with_error(tbf_search_field(f, 0, "x")); }},
      {"bad search", [] { return with_error(num(tb_search("hex", "zz", 0))); },
       [](tb_file *f) { return with_error(num(tbf_search(f, "hex", "zz", 0))); }},
      {"write", [] { return num(tb_write("de ad", 10)); }, [](tb_file *f) { return num(tbf_write(f, "de ad", 10)); }},
      {"insert", [] { return num(tb_insert("0102", 0)); }, [](tb_file *f) { return num(tbf_insert(f, "0102", 0)); }},
      {"delete", [] { return num(tb_delete(20, 5)); }, [](tb_file *f) { return num(tbf_delete(f, 20, 5)); }},
      {"bad write", [] { return with_error(num(tb_write("??", 0))); },
       [](tb_file *f) { return with_error(num(tbf_write(f, "??", 0))); }},
      {"undo redo undo", [] { return num(tb_undo()) + num(tb_redo()) + num(tb_undo()); },
       [](tb_file *f) { return num(tbf_undo(f)) + num(tbf_redo(f)) + num(tbf_undo(f)); }},
      {"staged", [] { return std::string(tb_staged_json()); }, [](tb_file *f) { return std::string(tbf_staged_json(f)); }},
      {"edited page", [] { return std::string(tb_page(0, 2, "raw")) + num(tb_file_size()); },
       [](tb_file *f) { return std::string(tbf_page(f, 0, 2, "raw")) + num(tbf_file_size(f)); }},
      {"compare", [other] { return num(tb_compare(other.c_str())) + num(tb_compare_count()); },
       [other](tb_file *f) { return num(tbf_compare(f, other.c_str())) + num(tbf_compare_count(f)); }},
      {"compare fields",
       [] { return std::string(tb_compare_field(2, "offset")) + tb_compare_field(2, "this_hex") + tb_compare_field(2, "other_hex"); },
       [](tb_file *f) {
         return std::string(tbf_compare_field(f, 2, "offset")) + tbf_compare_field(f, 2, "this_hex") +
                tbf_compare_field(f, 2, "other_hex");
       }},
      {"compare field error", [] { return with_error(tb_compare_field(-1, "offset")); },
       [](tb_file *f) { return with_error(tbf_compare_field(f, -1, "offset")); }},
      {"entropy", [] { return std::string(tb_entropy_json()); }, [](tb_file *f) { return std::string(tbf_entropy_json(f)); }},
      {"save elsewhere", [saved_default] { return num(tb_save(saved_default.c_str())) + tb_staged_json(); },
       [saved_handle](tb_file *f) { return num(tbf_save(f, saved_handle.c_str())) + tbf_staged_json(f); }},
      {"discard", [] { return num(tb_write("ff", 0)) + num(tb_discard()) + tb_staged_json(); },
       [](tb_file *f) { return num(tbf_write(f, "ff", 0)) + num(tbf_discard(f)) + tbf_staged_json(f); }},
  };
}

// Opens one file twice, once as the default and once as a handle, and runs every step on both.
// Each side stages its own edits, so the two stay in step only if each function behaves as its
// twin does.
TEST(Handles, EachFunctionGivesWhatItsTwinGives) {
  tbtest::TempDir dir;
  const Bytes bytes = pattern_file(5000, 7);
  const std::string path = dir.write("f.bin", bytes);
  Bytes other_bytes = bytes;
  // XOR with a nonzero value always changes the byte, so the files differ at 0, 97, 194 and so on
  // up to 4947, which makes 52 separate places.
  for (std::size_t i = 0; i < other_bytes.size(); i += 97) other_bytes[i] ^= 0x5a;
  const std::string other = dir.write("other.bin", other_bytes);
  ASSERT_EQ(tb_open_rw(path.c_str()), 0);
  tb_file *f = tbf_open(path.c_str(), 1);
  ASSERT_NE(f, nullptr) << tb_last_error();
  for (const Step &s : steps(other, dir.file("saved-default"), dir.file("saved-handle"))) {
    // Kept as a string of its own before the handle's turn, so the second call cannot alter the
    // value expected.
    const std::string want = s.on_default();
    EXPECT_EQ(s.on_handle(f), want) << s.name;
  }
  // Equal files show that the edits left staged were applied alike on both sides, beyond the
  // return values compared above.
  EXPECT_EQ(tbtest::read_file(dir.file("saved-handle")), tbtest::read_file(dir.file("saved-default")));
  // The summary differs only by the path it names.
  std::string info = tb_info_json();
  // Both sides opened the same path, so here the two texts must match in full.
  EXPECT_EQ(std::string(tbf_info_json(f)), info);
  tbf_close(f);
  tb_close();
}

// Three files are open at once: the default on b.bin, fa on a.bin and fb on b.bin again. Every
// state-changing call on one is followed by a look at the others.
TEST(Handles, KeepTheirFilesJournalsAndTablesApart) {
  tbtest::TempDir dir;
  const std::string a = dir.write("a.bin", std::string("aaaa WORD aaaa WORD"));
  const std::string b = dir.write("b.bin", std::string("WORD bbbbbbbb"));
  ASSERT_EQ(tb_open(b.c_str()), 0);
  ASSERT_EQ(tb_search("ascii", "b", 0), 0);
  tb_file *fa = tbf_open(a.c_str(), 1);
  tb_file *fb = tbf_open(b.c_str(), 0);
  ASSERT_TRUE(fa != nullptr && fb != nullptr);
  ASSERT_EQ(tbf_search(fa, "ascii", "WORD", 0), 0);
  ASSERT_EQ(tbf_search(fb, "ascii", "WORD", 0), 0);
  EXPECT_EQ(tbf_search_count(fa), 2);
  EXPECT_EQ(tbf_search_count(fb), 1);
  EXPECT_EQ(tb_search_count(), 8) << "the default handle's table is its own";
  // The calls alternate between handles so that a shared position would show. WORD lies at 5 and
  // 15 in a.bin and at 0 in b.bin, and -1 means that no hit is left.
  EXPECT_EQ(tbf_search_next(fa), 5);
  EXPECT_EQ(tbf_search_next(fb), 0);
  EXPECT_EQ(tbf_search_next(fa), 15);
  EXPECT_EQ(tbf_search_next(fb), -1);

  ASSERT_EQ(tbf_insert(fa, "41", 0), 0);
  // The inserted byte takes a.bin from 19 to 20, while both views of the 13-byte b.bin stay as
  // they were.
  EXPECT_EQ(tbf_file_size(fa), 20);
  EXPECT_EQ(tbf_file_size(fb), 13);
  EXPECT_EQ(tb_file_size(), 13);
  // fb was opened with 0 as its second argument, so the edit must be refused and nothing staged.
  EXPECT_EQ(tbf_write(fb, "41", 0), -1);
  EXPECT_STREQ(tb_last_error(), "file opened read-only - use tb_open_rw");
  EXPECT_STREQ(tbf_staged_json(fb), "[]");

  ASSERT_EQ(tbf_compare(fa, b.c_str()), 0);
  EXPECT_GT(tbf_compare_count(fa), 0);
  // A handle that has compared nothing reports 0; -1 is for having no handle at all.
  EXPECT_EQ(tbf_compare_count(fb), 0);
  EXPECT_EQ(tb_compare_count(), 0);

  // Closing one handle leaves the others; the default handle's tables
  // survive its own reopening as before.
  tbf_close(fa);
  // The text before bytes_hex has a fixed width: 9 characters, an 18-character offset, a quote and
  // a comma make 29. The digits 574f5244 are WORD.
  EXPECT_EQ(std::string(tbf_page(fb, 0, 1, "raw")).find("\"bytes_hex\":\"574f5244"), 29u);
  ASSERT_EQ(tb_open(a.c_str()), 0);
  // The 8 hits come from b.bin, and a.bin holds no b at all. Results can therefore belong to a
  // file opened earlier, and a caller who wants hits for the new one has to search again.
  EXPECT_EQ(tb_search_count(), 8);
  tbf_close(fb);
  tb_close();
}

TEST(Handles, NoHandleIsNoFile) {
  // Each entry returns true if the call failed in its own way: -1 for numbers, an empty but
  // non-null string for text. Save is given a null path too, so the missing handle has to be
  // reported ahead of any complaint about the path.
  const std::vector<std::pair<const char *, std::function<bool()>>> calls = {
      {"page", [] { return *tbf_page(nullptr, 0, 1, nullptr) == '\0'; }},
      {"ascii", [] { return *tbf_ascii_only(nullptr, 0, 1) == '\0'; }},
      {"info", [] { return *tbf_info_json(nullptr) == '\0'; }},
      {"read", [] { char c; return tbf_read(nullptr, 0, &c, 1) == -1; }},
      {"inspect", [] { return *tbf_inspect_json(nullptr, 0) == '\0'; }},
      {"search", [] { return tbf_search(nullptr, "ascii", "a", 0) == -1; }},
      {"search_count", [] { return tbf_search_count(nullptr) == -1; }},
      {"search_total", [] { return tbf_search_total(nullptr) == -1; }},
      {"search_truncated", [] { return tbf_search_truncated(nullptr) == -1; }},
      {"search_next", [] { return tbf_search_next(nullptr) == -1; }},
      {"search_field", [] { return *tbf_search_field(nullptr, 0, "offset") == '\0'; }},
      {"write", [] { return tbf_write(nullptr, "00", 0) == -1; }},
      {"insert", [] { return tbf_insert(nullptr, "00", 0) == -1; }},
      {"delete", [] { return tbf_delete(nullptr, 0, 1) == -1; }},
      {"undo", [] { return tbf_undo(nullptr) == -1; }},
      {"redo", [] { return tbf_redo(nullptr) == -1; }},
      {"staged", [] { return *tbf_staged_json(nullptr) == '\0'; }},
      {"discard", [] { return tbf_discard(nullptr) == -1; }},
      {"save", [] { return tbf_save(nullptr, nullptr) == -1; }},
      {"compare", [] { return tbf_compare(nullptr, "/") == -1; }},
      {"compare_count", [] { return tbf_compare_count(nullptr) == -1; }},
      {"compare_field", [] { return *tbf_compare_field(nullptr, 0, "offset") == '\0'; }},
      {"entropy", [] { return *tbf_entropy_json(nullptr) == '\0'; }},
  };
  // The message would otherwise persist from one entry to the next, and a call that set none would
  // pass unnoticed.
  for (const auto &[name, call] : calls) {
    tb_close();  // clears the message
    EXPECT_TRUE(call()) << name;
    EXPECT_STREQ(tb_last_error(), "no file open") << name;
  }
  tb_close();
  EXPECT_EQ(tbf_file_size(nullptr), -1);
  EXPECT_EQ(tbf_search_last(nullptr), -1);
  EXPECT_STREQ(tb_last_error(), "") << "these two fail without a message, as their twins do";
  // Closing a null handle must be harmless, so callers need not check before they release.
  tbf_close(nullptr);
}

// A failed opening returns null, and the reason is found in the same per-thread message that the
// default functions use.
TEST(Handles, FailedOpeningLeavesItsMessage) {
  tbtest::TempDir dir;
  EXPECT_EQ(tbf_open(nullptr, 0), nullptr);
  EXPECT_STREQ(tb_last_error(), "NULL path");
  const std::string missing = dir.file("missing");
  EXPECT_EQ(tbf_open(missing.c_str(), 1), nullptr);
  EXPECT_EQ(std::string(tb_last_error()), "cannot open file: " + missing + " (No such file or directory)");
  // Opening a handle does not touch the default handle, nor closing one.
  const std::string path = dir.write("f", std::string("abc"));
  ASSERT_EQ(tb_open(path.c_str()), 0);
  tb_file *f = tbf_open(missing.c_str(), 0);
  EXPECT_EQ(f, nullptr);
  // The same missing path given to tb_open would have closed the default file; through tbf_open it
  // must stay open.
  EXPECT_EQ(tb_file_size(), 3);
  f = tbf_open(path.c_str(), 0);
  ASSERT_NE(f, nullptr);
  tbf_close(f);
  EXPECT_EQ(tb_file_size(), 3);
  tb_close();
}

}  // namespace
