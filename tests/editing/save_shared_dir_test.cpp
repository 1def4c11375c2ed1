// Saves into a shared directory (sticky and world-writable, as /tmp) where
// another user has planted a symbolic link or a file: the engine applies the
// kernel's rules for such directories itself, whatever fs.protected_symlinks
// and fs.protected_regular say, since it follows the links at the end of a
// path on its own. The directory is a private one of the test, made sticky
// and world-writable; the planted links and files are made by root and given
// to another account, which never has to reach the checkout.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "editing/child.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;
using tbtest::names_in;

class SaveSharedDir : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!edtest::running_as_root()) GTEST_SKIP() << "needs root to plant files of another account";
    source = dir.write("src.bin", tbtest::random_bytes(3000, 61));
    shared = dir.file("S");
    ASSERT_EQ(mkdir(shared.c_str(), 0700), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    vault = dir.file("V");
    ASSERT_EQ(mkdir(vault.c_str(), 0700), 0);
    conf = dir.write("V/conf", tbtest::random_bytes(500, 62));
    ASSERT_EQ(chmod(conf.c_str(), 0600), 0);
    conf_bytes = tbtest::read_file(conf);
    want = tbtest::read_file(source);
    want[0] = 0x55;
  }
  void TearDown() override { tb_close(); }

  // A link at `at` to `to`, owned by the other account.
  static void plant_link(const std::string &to, const std::string &at) {
    ASSERT_EQ(symlink(to.c_str(), at.c_str()), 0);
    ASSERT_EQ(lchown(at.c_str(), edtest::nobody_uid(), edtest::nobody_gid()), 0);
  }
  // Opens the source, stages the write and saves to `target`.
  int save_to(const std::string &target) const {
    EXPECT_EQ(tb_open_rw(source.c_str()), 0);
    EXPECT_EQ(tb_write("55", 0), 0);
    return tb_save(target.c_str());
  }

  tbtest::TempDir dir;
  std::string source, shared, vault, conf;
  Bytes conf_bytes, want;
};

TEST_F(SaveSharedDir, ALinkOfAnotherUserIsNotFollowed) {
  struct Case {
    const char *name;
    std::string to;  // the link's text
    std::string victim;
  };
  const Case cases[] = {
      {"to an existing file of the caller's", conf, conf},
      {"dangling, to a file the save would make", vault + "/planted", vault + "/planted"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const std::string link = shared + "/out.bin";
    unlink(link.c_str());
    plant_link(c.to, link);
    EXPECT_EQ(save_to(link), -1);
    EXPECT_EQ(std::string(tb_last_error()),
              "refusing to follow a link owned by another user in a shared directory: " + link);
    EXPECT_NE(std::string(tb_staged_json()), "[]") << "the journal went";
    struct stat st {};
    EXPECT_EQ(lstat(link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(tbtest::read_file(conf), conf_bytes);
    EXPECT_EQ(names_in(vault), std::set<std::string>{"conf"});
    EXPECT_EQ(names_in(shared), std::set<std::string>{"out.bin"});
    tb_close();
  }
}

// Opened through such a link (where the kernel lets it be opened), the file
// is not saved in place through it either.
TEST_F(SaveSharedDir, AnInPlaceSaveThroughALinkOfAnotherUserIsRefused) {
  const std::string link = shared + "/in.bin";
  plant_link(conf, link);
  if (tb_open_rw(link.c_str()) != 0) GTEST_SKIP() << "the kernel refuses the link already: " << tb_last_error();
  ASSERT_EQ(tb_write("55", 0), 0);
  EXPECT_EQ(tb_save(nullptr), -1);
  EXPECT_EQ(std::string(tb_last_error()),
            "refusing to follow a link owned by another user in a shared directory: " + link);
  EXPECT_EQ(tbtest::read_file(conf), conf_bytes);
}

TEST_F(SaveSharedDir, AFileOfAnotherUserIsNotWrittenNorReplaced) {
  const Bytes theirs = tbtest::random_bytes(700, 63);
  const std::string planted = dir.write("S/out3.bin", theirs);
  ASSERT_EQ(chown(planted.c_str(), edtest::nobody_uid(), edtest::nobody_gid()), 0);
  ASSERT_EQ(chmod(planted.c_str(), 0644), 0);
  const ino_t inode = [&] {
    struct stat st {};
    stat(planted.c_str(), &st);
    return st.st_ino;
  }();
  EXPECT_EQ(save_to(planted), -1);
  EXPECT_EQ(std::string(tb_last_error()),
            "refusing to write a file owned by another user in a shared directory: " + planted);
  struct stat st {};
  ASSERT_EQ(stat(planted.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_EQ(st.st_uid, edtest::nobody_uid());
  EXPECT_EQ(tbtest::read_file(planted), theirs);
  EXPECT_EQ(names_in(shared), std::set<std::string>{"out3.bin"});
  tb_close();
  // The caller opened it: an in-place save of the file it opened is its own.
  ASSERT_EQ(tb_open_rw(planted.c_str()), 0);
  ASSERT_EQ(tb_write("55", 0), 0);
  EXPECT_EQ(tb_save(nullptr), 0) << tb_last_error();
  Bytes saved = theirs;
  saved[0] = 0x55;
  EXPECT_EQ(tbtest::read_file(planted), saved);
}

// The caller's own link in the shared directory, a link of the directory's
// owner, and another user's link in a directory that is not shared are
// followed as ever: the file they name takes the save and the link stays.
TEST_F(SaveSharedDir, OtherLinksAreFollowedAsBefore) {
  const std::string mine = dir.write("mine.bin", Bytes(10, 1));
  const std::string plain = dir.file("P");
  ASSERT_EQ(mkdir(plain.c_str(), 0755), 0);
  struct Case {
    const char *name;
    std::string link;
    bool give_away;
  };
  const Case cases[] = {
      {"the caller's link in the shared directory", shared + "/own", false},
      {"another user's link in a directory that is not shared", plain + "/theirs", true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(symlink(mine.c_str(), c.link.c_str()), 0);
    if (c.give_away) {
      ASSERT_EQ(lchown(c.link.c_str(), edtest::nobody_uid(), edtest::nobody_gid()), 0);
    }
    EXPECT_EQ(save_to(c.link), 0) << tb_last_error();
    EXPECT_EQ(tbtest::read_file(mine), want);
    struct stat st {};
    EXPECT_EQ(lstat(c.link.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    tb_close();
    dir.write("mine.bin", Bytes(10, 1));
  }
  // A file of the directory's owner (root) in the shared directory is written.
  const std::string owners = dir.write("S/owners.bin", Bytes(10, 2));
  EXPECT_EQ(save_to(owners), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(owners), want);
}

}  // namespace
