// Saving in place and to another path: the bytes written, the state afterwards,
// and what becomes of permissions, owners, links and the open file itself.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/state.h"
#include "editing/child.h"
#include "editing/model.h"
#include "support/temp_files.h"
#include "tbhex.h"
#include "support/default_file.h"

namespace {

using tbtest::Bytes;
using tbtest::names_in;

struct stat stat_of(const std::string &path) {
  struct stat st {};
  EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
  return st;
}

// The logical file as the raw page view shows it (up to 16000 bytes).
Bytes shown(std::int64_t size) {
  std::string page = tb_page(0, 1000, "raw");
  Bytes got;
  for (std::size_t p = page.find("\"bytes_hex\":\""); p != std::string::npos; p = page.find("\"bytes_hex\":\"", p + 1))
    for (int j = 0; j < 16 && static_cast<std::int64_t>(got.size()) < size; ++j)
      got.push_back(static_cast<unsigned char>(std::stoi(page.substr(p + 13 + 2 * j, 2), nullptr, 16)));
  return got;
}

class Save : public ::testing::Test {
 protected:
  void SetUp() override {
    original = tbtest::random_bytes(10, 1);
    file = dir.write("f", original);
  }
  void TearDown() override { tb_close(); }
  tbtest::TempDir dir;
  Bytes original;
  std::string file;
};

TEST_F(Save, InPlaceWithNothingStagedTouchesNothing) {
  timeval past[2] = {{1000000000, 0}, {1000000000, 0}};
  ASSERT_EQ(utimes(file.c_str(), past), 0);
  for (int writable : {0, 1}) {
    ASSERT_EQ(writable ? tb_open_rw(file.c_str()) : tb_open(file.c_str()), 0);
    tb_discard();
    EXPECT_EQ(tb_write("00", 0), writable ? 0 : -1);
    tb_discard();  // the journal is empty again
    tb_delete(-1, -1);  // leaves a message that must survive
    for (const char *path : {static_cast<const char *>(nullptr), ""}) {
      EXPECT_EQ(tb_save(path), 0);
      EXPECT_STREQ(tb_last_error(), "negative length");
    }
    struct stat st = stat_of(file);
    EXPECT_EQ(st.st_mtime, 1000000000);
    EXPECT_EQ(tbtest::read_file(file), original);
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f"});
    tb_close();
  }
}

TEST_F(Save, InPlaceRewritesAndOpensTheFileAgain) {
  for (const char *path : {static_cast<const char *>(nullptr), ""}) {
    ASSERT_EQ(tb_open_rw(file.c_str()), 0);
    ASSERT_EQ(tb_insert("aa bb", 3), 0);
    tb_delete(-1, -1);
    ASSERT_EQ(tb_save(path), 0) << tb_last_error();
    Bytes want = original;
    want.insert(want.begin() + 3, {0xaa, 0xbb});
    EXPECT_EQ(tbtest::read_file(file), want);
    EXPECT_STREQ(tb_staged_json(), "[]");
    const auto size = static_cast<std::int64_t>(want.size());
    EXPECT_EQ(tb_file_size(), size);
    EXPECT_STREQ(tb_last_error(), "");
    EXPECT_EQ(S.journal.edits_cap(), 0);
    EXPECT_EQ(S.journal.edits(), nullptr);
    EXPECT_EQ(S.logical, nullptr);
    EXPECT_EQ(S.journal.logical_stale(), 0u);
    EXPECT_EQ(S.map_len, size);
    EXPECT_EQ(shown(size), want);
    EXPECT_EQ(tb_write("01", 0), 0) << "opened again writable";
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"f"});
    original = want;
    tb_close();
  }
}

TEST_F(Save, ToAnotherPathWritesTheLogicalFileAndKeepsTheOpenOne) {
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  ASSERT_EQ(tb_write("ff ee", 8), 0);
  ASSERT_EQ(tb_write("11", 10), 0);  // at the end: changes nothing
  tb_delete(-1, -1);
  std::string copy = dir.file("copy");
  ASSERT_EQ(tb_save(copy.c_str()), 0) << tb_last_error();
  Bytes want = original;
  want[8] = 0xff;
  want[9] = 0xee;
  EXPECT_EQ(tbtest::read_file(copy), want);
  EXPECT_STREQ(tb_last_error(), "negative length");
  EXPECT_STREQ(tb_staged_json(), "[]");
  EXPECT_EQ(S.journal.edits_cap(), 64);
  EXPECT_NE(S.journal.edits(), nullptr);
  EXPECT_EQ(S.logical, nullptr);
  EXPECT_EQ(S.journal.logical_stale(), 0u);
  EXPECT_EQ(tb_file_size(), 10);
  EXPECT_EQ(shown(10), original);
  EXPECT_EQ(tbtest::read_file(file), original);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"copy", "f"}));

  // Every byte deleted: an empty target. An existing target is replaced.
  ASSERT_EQ(tb_delete(0, INT64_MAX), 0);
  ASSERT_EQ(tb_save(copy.c_str()), 0);
  EXPECT_EQ(tbtest::read_file(copy), Bytes{});
  EXPECT_EQ(stat_of(copy).st_size, 0);
}

TEST_F(Save, ToAnotherPathCopiesAReadOnlyOrEmptyFile) {
  ASSERT_EQ(tb_open(file.c_str()), 0);
  ASSERT_EQ(tb_save(dir.file("copy").c_str()), 0);
  EXPECT_EQ(tbtest::read_file(dir.file("copy")), original);
  std::string empty = dir.write("empty", Bytes{});
  ASSERT_EQ(tb_open(empty.c_str()), 0);
  ASSERT_EQ(tb_save(dir.file("copy").c_str()), 0);
  EXPECT_EQ(stat_of(dir.file("copy")).st_size, 0);
  ASSERT_EQ(tb_open_rw(empty.c_str()), 0);
  ASSERT_EQ(tb_insert("01 02 03", 5), 0);
  ASSERT_EQ(tb_save(nullptr), 0);
  EXPECT_EQ(tbtest::read_file(empty), (Bytes{1, 2, 3}));
}

TEST_F(Save, ReplacedFilesKeepModeAndOwnerNewFilesGetTheDefault) {
  ASSERT_EQ(chmod(file.c_str(), 0640), 0);
  if (edtest::running_as_root()) {
    ASSERT_EQ(chown(file.c_str(), edtest::nobody_uid(), edtest::nobody_gid()), 0);
  }
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  ASSERT_EQ(tb_write("00", 0), 0);
  ASSERT_EQ(tb_save(nullptr), 0) << tb_last_error();
  struct stat st = stat_of(file);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  if (edtest::running_as_root()) {
    EXPECT_EQ(st.st_uid, edtest::nobody_uid());
    EXPECT_EQ(st.st_gid, edtest::nobody_gid());
  }

  mode_t mask = umask(022);
  umask(mask);
  ASSERT_EQ(tb_save(dir.file("new").c_str()), 0);
  EXPECT_EQ(stat_of(dir.file("new")).st_mode & 07777, 0644u & ~mask);
}

TEST_F(Save, SymbolicLinksStayLinksAndTheFileTheyNameIsReplaced) {
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  std::string real = dir.write("sub/real", original);
  ASSERT_EQ(symlink("sub/real", dir.file("link").c_str()), 0);
  ASSERT_EQ(symlink("link", dir.file("link2").c_str()), 0);          // a chain
  ASSERT_EQ(symlink("missing", dir.file("sub/dangling").c_str()), 0);  // relative to its own directory

  ASSERT_EQ(tb_open_rw(dir.file("link2").c_str()), 0);
  ASSERT_EQ(tb_write("99", 1), 0);
  ASSERT_EQ(tb_save(nullptr), 0) << tb_last_error();
  Bytes want = original;
  want[1] = 0x99;
  EXPECT_EQ(tbtest::read_file(real), want);
  EXPECT_TRUE(S_ISLNK(stat_of(dir.file("link")).st_mode));
  EXPECT_TRUE(S_ISLNK(stat_of(dir.file("link2")).st_mode));
  EXPECT_EQ(tb_file_size(), 10);

  ASSERT_EQ(tb_insert("42", 0), 0);
  ASSERT_EQ(tb_save(dir.file("sub/dangling").c_str()), 0) << tb_last_error();
  EXPECT_TRUE(S_ISLNK(stat_of(dir.file("sub/dangling")).st_mode));
  want.insert(want.begin(), 0x42);
  EXPECT_EQ(tbtest::read_file(dir.file("sub/missing")), want);
  EXPECT_EQ(names_in(dir.file("sub")), (std::set<std::string>{"dangling", "missing", "real"}));
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"f", "link", "link2", "sub"}));
}

TEST_F(Save, HardLinkedTargetsAreRewrittenSoEveryNameSeesTheContent) {
  std::string other = dir.write("other", Bytes(5000, 7));
  ASSERT_EQ(link(other.c_str(), dir.file("other-name").c_str()), 0);
  ino_t inode = stat_of(other).st_ino;
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  ASSERT_EQ(tb_write("01", 0), 0);
  ASSERT_EQ(tb_save(other.c_str()), 0) << tb_last_error();
  Bytes want = original;
  want[0] = 1;
  EXPECT_EQ(tbtest::read_file(dir.file("other-name")), want);
  EXPECT_EQ(stat_of(other).st_ino, inode);
  EXPECT_EQ(tb_file_size(), 10);  // another file: the open one stays as it was
  EXPECT_EQ(shown(10), original);
}

// The open file named by any spelling is saved as in place: it is opened
// again, so the views show what was saved, and a later edit saved in place
// builds on it rather than writing the old mapping back.
TEST_F(Save, AnySpellingOfTheOpenFileIsSavedInPlace) {
  Bytes big = tbtest::random_bytes(3 * 4096 + 5, 2);
  std::string path = dir.write("big", big);
  ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
  ASSERT_EQ(symlink("../big", dir.file("sub/link").c_str()), 0);
  struct Case {
    std::string spelling;
    bool deleted_first;  // the open file's entry is gone: the target is missing
  };
  const std::vector<Case> cases = {
      {path, false},
      {dir.path() + "/./sub/../big", false},
      {dir.file("sub/link"), false},
      {dir.path() + "//big", true},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.spelling);
    ASSERT_EQ(tbtest::read_file(dir.write("big", big)), big);
    ASSERT_EQ(tb_open_rw(path.c_str()), 0);
    if (k.deleted_first) {
      ASSERT_EQ(unlink(path.c_str()), 0);
    }
    ASSERT_EQ(tb_delete(10, INT64_MAX), 0);
    ASSERT_EQ(tb_insert("ab", 0), 0);
    ASSERT_EQ(tb_save(k.spelling.c_str()), 0) << tb_last_error();
    Bytes want(big.begin(), big.begin() + 10);
    want.insert(want.begin(), 0xab);
    EXPECT_EQ(tbtest::read_file(path), want);
    EXPECT_EQ(tb_file_size(), 11);
    EXPECT_EQ(shown(11), want);
    EXPECT_EQ(S.map_len, 11);
    EXPECT_STREQ(tb_staged_json(), "[]");
    EXPECT_EQ(S.is_rw, 1u);
    ASSERT_EQ(tb_write("cd", 1), 0);
    ASSERT_EQ(tb_save(nullptr), 0) << tb_last_error();
    want[1] = 0xcd;
    EXPECT_EQ(tbtest::read_file(path), want) << "the first save was reverted";
    EXPECT_TRUE(S_ISLNK(stat_of(dir.file("sub/link")).st_mode));
    tb_close();
  }
}

TEST_F(Save, ToAnotherPathNamingAHardLinkedOpenFileOpensItAgain) {
  Bytes big = tbtest::random_bytes(3 * 4096 + 5, 2);
  std::string path = dir.write("big", big);
  ASSERT_EQ(link(path.c_str(), dir.file("alias").c_str()), 0);
  ASSERT_EQ(tb_open_rw(path.c_str()), 0);
  ASSERT_EQ(tb_delete(10, INT64_MAX), 0);
  ASSERT_EQ(tb_insert("ab", 0), 0);
  ASSERT_EQ(tb_save(dir.file("alias").c_str()), 0) << tb_last_error();
  Bytes want(big.begin(), big.begin() + 10);
  want.insert(want.begin(), 0xab);
  EXPECT_EQ(tbtest::read_file(path), want);
  EXPECT_EQ(tb_file_size(), 11);
  EXPECT_EQ(shown(11), want);
  EXPECT_STREQ(tb_staged_json(), "[]");
  EXPECT_EQ(S.is_rw, 1u);
}

// The file now at the opened path is not the open one (another program
// replaced it): rewriting it through a hard link is a save to another path
// like any other, and the open file stays as it was opened, also when it is
// empty and so has no mapping to tell it by.
TEST_F(Save, ToAHardLinkOfTheFileThatReplacedTheOpenOneKeepsTheOpenFile) {
  for (const Bytes &opened : {original, Bytes{}}) {
    SCOPED_TRACE(opened.size());
    ASSERT_EQ(tbtest::read_file(dir.write("f", opened)), opened);
    ASSERT_EQ(tb_open_rw(file.c_str()), 0);
    std::string replacement = dir.write("replacement", Bytes(5000, 7));
    ASSERT_EQ(rename(replacement.c_str(), file.c_str()), 0);
    ASSERT_EQ(link(file.c_str(), dir.file("alias").c_str()), 0);
    ASSERT_EQ(tb_insert("01", 0), 0);
    tb_delete(-1, -1);
    ASSERT_EQ(tb_save(dir.file("alias").c_str()), 0) << tb_last_error();
    Bytes want = opened;
    want.insert(want.begin(), 1);
    EXPECT_EQ(tbtest::read_file(file), want);
    EXPECT_STREQ(tb_last_error(), "negative length");
    EXPECT_EQ(S.journal.edits_cap(), 64);
    const auto size = static_cast<std::int64_t>(opened.size());
    EXPECT_EQ(tb_file_size(), size);
    EXPECT_EQ(shown(size), opened);
    tb_close();
    ASSERT_EQ(unlink(dir.file("alias").c_str()), 0);
  }
}

// Targets that cannot take the file: each fails with the message shown, and
// leaves the journal, the target and the directory as they were.
TEST_F(Save, UnusableTargetsFailAndLeaveEverythingAsItWas) {
  ASSERT_EQ(mkdir(dir.file("d").c_str(), 0755), 0);
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0644), 0);
  struct Case {
    std::string target;
    std::string message;
  };
  const std::vector<Case> cases = {
      {dir.file("nodir/x"), "cannot open for write: " + dir.file("nodir/x") + " (No such file or directory)"},
      {dir.file("d"), "cannot open for write: " + dir.file("d") + " (Is a directory)"},
      {dir.file("d/"), "cannot open for write: " + dir.file("d/") + " (Is a directory)"},
      {dir.file("new/"), "cannot open for write: " + dir.file("new/") + " (Is a directory)"},
      {dir.file("f/x"), "cannot open for write: " + dir.file("f/x") + " (Not a directory)"},
      {dir.file("fifo"), "cannot open for write: " + dir.file("fifo") + " (No such device or address)"},
      {"/dev/null", "save size mismatch: expected 12 got 0"},
  };
  ASSERT_EQ(tb_open_rw(file.c_str()), 0);
  ASSERT_EQ(tb_insert("01 02", 4), 0);
  ASSERT_EQ(tb_delete(0, 0), 0);
  const std::string listing = tb_staged_json();
  const std::set<std::string> names = names_in(dir.path());
  for (const auto &c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(tb_save(c.target.c_str()), -1);
    EXPECT_EQ(tb_last_error(), c.message);
    EXPECT_EQ(tb_staged_json(), listing);
    EXPECT_EQ(tb_file_size(), 12);
    EXPECT_EQ(names_in(dir.path()), names);
    EXPECT_TRUE(names_in(dir.file("d")).empty());
  }
  EXPECT_TRUE(S_ISCHR(stat_of("/dev/null").st_mode));
  EXPECT_TRUE(S_ISFIFO(stat_of(dir.file("fifo")).st_mode));
  EXPECT_EQ(tbtest::read_file(file), original);
  EXPECT_EQ(tb_save(dir.file("ok").c_str()), 0) << "the journal is still there to save";
  EXPECT_EQ(tbtest::read_file(dir.file("ok")).size(), 12u);
}

// Long ranges of the mapping are copied file to file by the kernel when the
// file at the opened path is still the mapped one, and from the mapping
// otherwise; either way the bytes are those of the logical file.
TEST(SaveLarge, LongRangesOfTheMappingSaveExactly) {
  tbtest::TempDir dir;
  std::mt19937_64 rng(77);
  const Bytes file = tbtest::random_bytes(3 << 20, 5);
  std::vector<std::string> sources = {dir.write("src", file)};
  // In /dev/shm, when it exists, the source lies on another file system.
  if (access("/dev/shm", W_OK) == 0) {
    std::string p = "/dev/shm/tbhex-save-test-" + std::to_string(getpid());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), file.size());
    sources.push_back(p);
  }
  for (int variant = 0; variant < 2 * static_cast<int>(sources.size()); ++variant) {
    const std::string &src = sources[variant / 2];
    SCOPED_TRACE(src + " variant " + std::to_string(variant % 2));
    ASSERT_EQ(tb_open_rw(src.c_str()), 0);
    std::vector<edtest::ModelEdit> journal;
    for (int i = 0; i < 40; ++i) {
      std::int64_t at = static_cast<std::int64_t>(rng() % (3u << 20));
      edtest::ModelEdit e{static_cast<edtest::ModelKind>(i % 3), at, tbtest::random_bytes(1 + rng() % 9, i), 0};
      if (e.kind == edtest::kDelete) {
        e.data.clear();
        e.len = static_cast<std::int64_t>(rng() % 5000);
        ASSERT_EQ(tb_delete(e.offset, e.len), 0);
      } else {
        std::string text = edtest::hex(e.data);
        ASSERT_EQ(e.kind == edtest::kWrite ? tb_write(text.c_str(), at) : tb_insert(text.c_str(), at), 0);
      }
      journal.push_back(e);
    }
    if (variant % 2 == 1) {
      // Another file now answers to the opened path: it must not be read.
      std::string other = src + ".other";
      std::ofstream(other, std::ios::binary) << std::string(file.size(), 'x');
      ASSERT_EQ(rename(other.c_str(), src.c_str()), 0);
    }
    std::string out = dir.file("out");
    ASSERT_EQ(tb_save(out.c_str()), 0) << tb_last_error();
    EXPECT_TRUE(tbtest::read_file(out) == tbtest::model_materialize(file, journal));
    tb_close();
    if (variant % 2 == 1) {
      std::ofstream(src, std::ios::binary).write(reinterpret_cast<const char *>(file.data()), file.size());
    }
  }
  if (sources.size() > 1) unlink(sources[1].c_str());
}

// A sparse file keeps its holes through every route: the rename route leaves
// the source's holes unwritten in the new file, the in-place route writes
// only what changes, and where bytes shift it punches the holes they carry.
// Each save reads back as the edits say, and takes no more room than its data
// and a block at each edge of an extent.
TEST(SaveHoles, HolesStayHolesOnEveryRoute) {
  constexpr std::int64_t kMiB = 1 << 20, kSize = 64 * kMiB;
  struct Case {
    const char *name;
    bool hard_linked;
    const char *op;  // "write", "insert" or "delete"
    std::int64_t at;
  };
  const Case cases[] = {
      {"in place, a byte of a hole overwritten", false, "write", 40 * kMiB + 5},
      {"rename route, bytes inserted at 0", false, "insert", 0},
      {"in place, hard-linked, bytes inserted before both extents", true, "insert", kMiB / 2},
      {"in place, hard-linked, bytes deleted before the second extent", true, "delete", 10 * kMiB},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    tbtest::TempDir dir;
    const std::string path = dir.file("sparse");
    Bytes want(static_cast<std::size_t>(kSize), 0);
    {
      std::ofstream f(path, std::ios::binary);
      f.seekp(kSize - 1);
      f.put('\0');
    }
    std::mt19937 rng(71);
    int fd = open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    for (std::int64_t at : {2 * kMiB, 50 * kMiB}) {
      Bytes data(static_cast<std::size_t>(kMiB));
      for (auto &b : data) b = static_cast<unsigned char>(rng());
      ASSERT_EQ(pwrite(fd, data.data(), data.size(), at), static_cast<ssize_t>(data.size()));
      std::copy(data.begin(), data.end(), want.begin() + at);
    }
    close(fd);
    struct stat before {};
    ASSERT_EQ(stat(path.c_str(), &before), 0);
    if (before.st_blocks * 512 > 8 * kMiB) GTEST_SKIP() << "the file system keeps no holes here";
    if (c.hard_linked) {
      ASSERT_EQ(link(path.c_str(), dir.file("alias").c_str()), 0);
    }
    ASSERT_EQ(tb_open_rw(path.c_str()), 0);
    const std::string op = c.op;
    if (op == "write") {
      ASSERT_EQ(tb_write("5a", c.at), 0);
      want[static_cast<std::size_t>(c.at)] = 0x5a;
    } else if (op == "insert") {
      ASSERT_EQ(tb_insert("01 02 03", c.at), 0);
      want.insert(want.begin() + c.at, {1, 2, 3});
    } else {
      ASSERT_EQ(tb_delete(c.at, 3), 0);
      want.erase(want.begin() + c.at, want.begin() + c.at + 3);
    }
    ASSERT_EQ(tb_save(nullptr), 0) << tb_last_error();
    tb_close();
    EXPECT_TRUE(tbtest::read_file(path) == want);
    struct stat after {};
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    // Three extents (two of data, the last byte), a block at each of their edges.
    EXPECT_LE(after.st_blocks * 512, before.st_blocks * 512 + 6 * 4096) << "blocks " << before.st_blocks << " -> "
                                                                          << after.st_blocks;
    EXPECT_EQ(names_in(dir.path()).size(), c.hard_linked ? 2u : 1u);
  }
}

TEST(SaveClosed, FailsWithNoFileOpen) {
  tb_close();
  for (const char *path : {static_cast<const char *>(nullptr), "", "/tmp/x"}) {
    EXPECT_EQ(tb_save(path), -1);
    EXPECT_STREQ(tb_last_error(), "no file open");
  }
}

}  // namespace
