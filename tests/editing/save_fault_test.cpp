// Saves that fail for real, in child processes: a file size limit that makes
// the write fail, and permissions that refuse the target or its directory.
// After each failure the target keeps every byte and the journal every entry.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>


#include <csignal>
#include <cstdint>
#include <set>
#include <string>

#include "editing/child.h"
#include "editing/model.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using edtest::Checks;
using edtest::in_child;
using edtest::limit_file_size;
using tbtest::Bytes;
using tbtest::names_in;

ino_t inode_of(const std::string &path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_ino;
}

bool lift_file_size_limit() {
  rlimit lim{};
  if (getrlimit(RLIMIT_FSIZE, &lim) != 0) return false;
  lim.rlim_cur = lim.rlim_max;
  return setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

// Long enough for part of it to be copied file to file by the kernel.
constexpr std::int64_t kOpenedSize = 256 * 1024;

// The `n` bytes from `from` as the raw pages show them (positions past the end
// read as zeros there), or fewer when a page came back empty.
Bytes shown(std::int64_t from, std::int64_t n) {
  Bytes got;
  const std::string key = "\"bytes_hex\":\"";
  while (static_cast<std::int64_t>(got.size()) < n) {
    std::string page = tb_page(from + static_cast<std::int64_t>(got.size()), 1000, "raw");
    if (page.empty()) break;
    for (std::size_t p = page.find(key); p != std::string::npos && static_cast<std::int64_t>(got.size()) < n;
         p = page.find(key, p + 1))
      for (int j = 0; j < 16 && static_cast<std::int64_t>(got.size()) < n; ++j)
        got.push_back(static_cast<unsigned char>(std::stoi(page.substr(p + key.size() + 2 * j, 2), nullptr, 16)));
  }
  return got;
}

class SaveFault : public ::testing::Test {
 protected:
  void SetUp() override {
    opened_bytes = tbtest::random_bytes(kOpenedSize, 11);
    opened = dir.write("opened", opened_bytes);
    ASSERT_EQ(chmod(opened.c_str(), 0644), 0);
    target_bytes = tbtest::random_bytes(3000, 12);
  }
  void TearDown() override { tb_close(); }

  // The open file as the edits of stage() leave it.
  Bytes edited() const {
    Bytes want = opened_bytes;
    want[0] = 0xff;
    want.insert(want.begin() + 100, {1, 2, 3, 4});
    return want;
  }

  // Stages edits that grow the open file by 4 bytes and returns the listing.
  static std::string stage(Checks &c) {
    // The message is read after the call: an argument list has no order.
    int rc = tb_insert("01 02 03 04", 100);
    c.expect(rc == 0, std::string("insert: ") + tb_last_error());
    c.expect(tb_write("ff", 0) == 0, "write");
    c.expect(tb_delete(5, 0) == 0, "delete");
    return tb_staged_json();
  }

  tbtest::TempDir own;
  // Where the files live: a directory an unprivileged child can reach, which
  // the permission cases need (the others only use it).
  tbtest::UnprivilegedStage dir{own.path()};
  Bytes opened_bytes, target_bytes;
  std::string opened;
};

TEST_F(SaveFault, FileSizeLimitFailsTheWriteAndKeepsTarget) {
  std::string target = dir.write("target", target_bytes);
  std::string report = in_child([&] {
    Checks c;
    c.expect(tb_open_rw(opened.c_str()) == 0, "open");
    std::string listing = stage(c);
    c.expect(limit_file_size(8192), "setrlimit");
    for (const std::string &path : {target, dir.file("fresh")}) {
      c.expect(tb_save(path.c_str()) == -1, "save under the limit succeeded: " + path);
      c.expect(tb_last_error() == "write failed: " + path + " (File too large)", std::string("message: ") + tb_last_error());
      c.expect(tb_staged_json() == listing, "journal changed");
    }
    c.expect(tbtest::read_file(target) == target_bytes, "target changed");
    c.expect(names_in(dir.path()) == std::set<std::string>{"opened", "target"}, "files left behind");
    // The same journal saves once the limit is gone.
    c.expect(lift_file_size_limit(), "lift limit");
    int rc = tb_save(target.c_str());
    c.expect(rc == 0, std::string("retry: ") + tb_last_error());
    return c.failed;
  });
  EXPECT_EQ(report, "");
  Bytes want = opened_bytes;
  want[0] = 0xff;
  want.insert(want.begin() + 100, {1, 2, 3, 4});
  EXPECT_EQ(tbtest::read_file(target), want);
}

TEST_F(SaveFault, FileSizeLimitFailsSaveInPlaceAndKeepsTheOpenFile) {
  std::string report = in_child([&] {
    Checks c;
    c.expect(tb_open_rw(opened.c_str()) == 0, "open");
    std::string listing = stage(c);
    c.expect(limit_file_size(8192), "setrlimit");
    c.expect(tb_save(nullptr) == -1, "save under the limit succeeded");
    c.expect(tb_last_error() == "write failed: " + opened + " (File too large)", std::string("message: ") + tb_last_error());
    c.expect(tb_staged_json() == listing, "journal changed");
    c.expect(tb_file_size() == kOpenedSize + 4, "size");
    c.expect(shown(0, kOpenedSize + 4) == edited(), "the views lost the logical file");
    return c.failed;
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(tbtest::read_file(opened), opened_bytes);
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"opened"});
}

// A hard-linked open file is saved in place. A file size limit stops it at
// each of its stages: the rollback file (an insertion near the start puts
// most of the file aside), and the target's growth once the rollback file is
// made (an append puts nothing aside). Either way the file is as it was, the
// same inode, the journal whole, no rollback file left, and the same journal
// saves once the limit is gone.
TEST_F(SaveFault, AFailedSaveInPlaceOfAHardLinkedFileLeavesItAsItWas) {
  ASSERT_EQ(link(opened.c_str(), dir.file("alias").c_str()), 0);
  const ino_t inode = inode_of(opened);
  struct Case {
    const char *what;
    std::int64_t insert_at;
    rlim_t limit;
  };
  for (const Case &k : {Case{"the rollback file cannot be written", 100, 8192},
                        Case{"the target cannot grow", kOpenedSize, kOpenedSize}}) {
    SCOPED_TRACE(k.what);
    std::string report = in_child([&] {
      Checks c;
      c.expect(tb_open_rw(opened.c_str()) == 0, "open");
      c.expect(tb_insert("01 02 03 04", k.insert_at) == 0 && tb_write("ff", 0) == 0, "stage");
      const std::string listing = tb_staged_json();
      Bytes want = opened_bytes;
      want[0] = 0xff;
      want.insert(want.begin() + k.insert_at, {1, 2, 3, 4});
      c.expect(limit_file_size(k.limit), "setrlimit");
      c.expect(tb_save(nullptr) == -1, "save under the limit succeeded");
      c.expect(tb_last_error() == "write failed: " + opened + " (File too large)", std::string("message: ") + tb_last_error());
      c.expect(tbtest::read_file(opened) == opened_bytes, "the file was not put back");
      c.expect(tb_staged_json() == listing, "journal changed");
      c.expect(shown(0, kOpenedSize + 4) == want, "the views lost the logical file");
      c.expect(names_in(dir.path()) == std::set<std::string>{"alias", "opened"}, "files left behind");
      c.expect(lift_file_size_limit(), "lift limit");
      c.expect(tb_save(nullptr) == 0, std::string("retry: ") + tb_last_error());
      c.expect(tbtest::read_file(opened) == want, "the retry saved other bytes");
      return c.failed;
    });
    EXPECT_EQ(report, "");
    EXPECT_EQ(inode_of(opened), inode);
    EXPECT_EQ(inode_of(dir.file("alias")), inode);
    ASSERT_EQ(tbtest::read_file(dir.write("opened", opened_bytes)), opened_bytes);
    ASSERT_EQ(inode_of(opened), inode);
  }
}

// Another program has put another file at the open file's path (renamed over
// it, or deleted it and made another, or only deleted it). An in-place save
// would write a file that was never opened: it fails, the journal whole and
// that file untouched, and a save to another path still works.
TEST_F(SaveFault, ASaveInPlaceOfAPathThatNowNamesAnotherFileFails) {
  for (const char *how : {"renamed over", "deleted and made again", "deleted"}) {
    SCOPED_TRACE(how);
    ASSERT_EQ(tbtest::read_file(dir.write("opened", opened_bytes)), opened_bytes);
    ASSERT_EQ(tb_open_rw(opened.c_str()), 0);
    const std::string h = how;
    if (h == "renamed over") {
      ASSERT_EQ(rename(dir.write("replacement", target_bytes).c_str(), opened.c_str()), 0);
    } else {
      ASSERT_EQ(unlink(opened.c_str()), 0);
      if (h != "deleted") dir.write("opened", target_bytes);
    }
    Checks c;
    const std::string listing = stage(c);
    ASSERT_EQ(c.failed, "");
    EXPECT_EQ(tb_save(nullptr), -1);
    EXPECT_EQ(std::string(tb_last_error()), "file replaced on disk: " + opened);
    EXPECT_EQ(tb_staged_json(), listing);
    if (h != "deleted") {
      EXPECT_EQ(tbtest::read_file(opened), target_bytes);
    }
    const std::string out = dir.file("out");
    ASSERT_EQ(tb_save(out.c_str()), 0) << tb_last_error();
    EXPECT_EQ(tbtest::read_file(out), edited());
    tb_close();
    unlink(out.c_str());
  }
}

// Permission cases: a child without root's privileges saves into a directory
// and onto a target set up by the parent.
class SavePermission : public SaveFault {
 protected:
  void SetUp() override {
    if (!dir.skip_reason().empty()) GTEST_SKIP() << dir.skip_reason();
    SaveFault::SetUp();
  }
  std::string run_unprivileged(const std::string &target, int want_rc, const std::string &want_message) {
    return in_child([&] {
      Checks c;
      c.expect(edtest::drop_root(), "cannot drop root");
      int rc = tb_open_rw(opened.c_str());
      c.expect(rc == 0, std::string("open: ") + tb_last_error());
      std::string listing = stage(c);
      rc = tb_save(target.c_str());
      c.expect(rc == want_rc, "result " + std::to_string(rc) + "; message: " + tb_last_error());
      c.expect(tb_last_error() == want_message, std::string("message: ") + tb_last_error());
      if (want_rc != 0) c.expect(tb_staged_json() == listing, "journal changed");
      return c.failed;
    });
  }
  // A directory the child may write.
  std::string open_dir(const char *name) {
    std::string d = dir.file(name);
    EXPECT_EQ(mkdir(d.c_str(), 0777), 0);
    EXPECT_EQ(chmod(d.c_str(), 0777), 0);
    return d;
  }
  // Gives `path` to the child's account.
  void give_to_child(const std::string &path) {
    if (edtest::running_as_root()) {
      EXPECT_EQ(chown(path.c_str(), edtest::nobody_uid(), edtest::nobody_gid()), 0);
    }
  }
};

TEST_F(SavePermission, ATargetTheCallerMayNotWriteIsRefusedEvenInAWritableDirectory) {
  std::string d = open_dir("w");
  std::string target = dir.write("w/target", target_bytes);
  ASSERT_EQ(chmod(target.c_str(), 0444), 0);
  give_to_child(target);
  EXPECT_EQ(run_unprivileged(target, -1, "cannot open for write: " + target + " (Permission denied)"), "");
  EXPECT_EQ(tbtest::read_file(target), target_bytes);
  EXPECT_EQ(names_in(d), std::set<std::string>{"target"});
}

// The size is checked on the descriptor that wrote the new file, so a target
// the caller may write but not read is saved and keeps its mode.
TEST_F(SavePermission, AWriteOnlyTargetIsSavedAndVerifiedOnItsDescriptor) {
  std::string d = open_dir("w");
  std::string target = dir.write("w/target", target_bytes);
  ASSERT_EQ(chmod(target.c_str(), 0200), 0);
  give_to_child(target);
  EXPECT_EQ(run_unprivileged(target, 0, ""), "");
  EXPECT_EQ(tbtest::read_file(target), edited());
  EXPECT_EQ(tbtest::mode_of(target), 0200u);
  EXPECT_EQ(names_in(d), std::set<std::string>{"target"});
}

TEST_F(SavePermission, ANewTargetInADirectoryThatRefusesFilesFails) {
  std::string d = dir.file("ro");
  ASSERT_EQ(mkdir(d.c_str(), 0555), 0);
  std::string target = d + "/new";
  EXPECT_EQ(run_unprivileged(target, -1, "cannot open for write: " + target + " (Permission denied)"), "");
  EXPECT_TRUE(names_in(d).empty());
}

TEST_F(SavePermission, AWritableFileInADirectoryThatRefusesFilesIsRewritten) {
  std::string d = dir.file("ro");
  ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
  std::string target = dir.write("ro/target", target_bytes);
  give_to_child(target);
  ASSERT_EQ(chmod(d.c_str(), 0555), 0);
  ino_t inode = inode_of(target);
  // The rollback file goes to the caller's state directory instead.
  const std::string state = dir.file("state");
  ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
  give_to_child(state);
  ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
  EXPECT_EQ(run_unprivileged(target, 0, ""), "");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(inode_of(target), inode);
  EXPECT_EQ(tbtest::read_file(target), edited());
  EXPECT_EQ(names_in(d), std::set<std::string>{"target"});
  EXPECT_EQ(names_in(state), std::set<std::string>{"tbhex"});
  EXPECT_TRUE(names_in(state + "/tbhex").empty());
}

TEST_F(SavePermission, AFileWhoseOwnerCannotBeKeptIsRewritten) {
  if (!edtest::running_as_root()) GTEST_SKIP() << "needs a file owned by another account";
  std::string d = open_dir("w");
  std::string target = dir.write("w/target", target_bytes);  // owned by root
  ASSERT_EQ(chmod(target.c_str(), 0666), 0);
  ino_t inode = inode_of(target);
  EXPECT_EQ(run_unprivileged(target, 0, ""), "");
  struct stat st {};
  ASSERT_EQ(stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_size, kOpenedSize + 4);
  EXPECT_EQ(names_in(d), std::set<std::string>{"target"});
}

}  // namespace

namespace {

using tbtest::open_descriptors;

// Every way a save can end, successes and failures, by rename and by rewrite:
// afterwards the process holds no more descriptors than before, and the
// directory holds no new file beside the target.
TEST_F(SavePermission, NoSaveLeavesADescriptorOrANewFileBehind) {
  std::string w = open_dir("w");
  std::string mine = dir.write("w/mine", opened_bytes);
  std::string existing = dir.write("w/existing", target_bytes);
  std::string hard = dir.write("w/hard", target_bytes);
  ASSERT_EQ(link(hard.c_str(), dir.file("w/hard-alias").c_str()), 0);
  std::string write_only = dir.write("w/write-only", target_bytes);
  std::string read_only = dir.write("w/read-only", target_bytes);
  ASSERT_EQ(mkfifo(dir.file("w/fifo").c_str(), 0666), 0);
  ASSERT_EQ(mkdir(dir.file("w/d").c_str(), 0777), 0);
  for (const std::string &p : {mine, existing, hard, write_only, read_only}) give_to_child(p);
  ASSERT_EQ(chmod(write_only.c_str(), 0200), 0);
  ASSERT_EQ(chmod(read_only.c_str(), 0444), 0);

  struct Case {
    std::string target;  // "" saves in place
    rlim_t size_limit;   // 0: none
    int rc;
  };
  const std::vector<Case> cases = {
      {"", 0, 0},                       // rename over the open file, opened again
      {w + "/new", 0, 0},               // rename to a new name
      {existing, 0, 0},                 // rename over another file
      {hard, 0, 0},                     // in place into a hard-linked file
      {existing, 8192, -1},             // write of the new file fails
      {hard, 8192, -1},                 // in place, its rollback file fails
      {"", 8192, -1},                   // in place, write fails
      {write_only, 0, 0},               // rename over a file the caller cannot read
      {read_only, 0, -1},               // refused
      {w + "/fifo", 0, -1},             // no reader
      {w + "/d", 0, -1},                // a directory
      {w + "/missing/x", 0, -1},        // no such directory
      {"/dev/null", 0, -1},             // written through the descriptor, size mismatch
  };
  std::string report = in_child([&] {
    Checks c;
    c.expect(edtest::drop_root(), "cannot drop root");
    std::signal(SIGXFSZ, SIG_IGN);
    for (const auto &k : cases) {
      const std::string what = "save to '" + k.target + "' limit " + std::to_string(k.size_limit);
      int opened_rc = tb_open_rw(mine.c_str());
      c.expect(opened_rc == 0, what + ": open: " + tb_last_error());
      stage(c);
      std::set<std::string> names = names_in(w);
      names.erase("new");
      const int fds = open_descriptors();
      if (k.size_limit != 0) c.expect(limit_file_size(k.size_limit), "setrlimit");
      int rc = tb_save(k.target.empty() ? nullptr : k.target.c_str());
      c.expect(lift_file_size_limit(), "lift limit");
      c.expect(rc == k.rc, what + ": result " + std::to_string(rc) + ", " + tb_last_error());
      c.expect(open_descriptors() == fds, what + ": descriptors left open");
      std::set<std::string> after = names_in(w);
      after.erase("new");
      c.expect(after == names, what + ": files left in the directory");
      tb_close();
    }
    return c.failed;
  });
  EXPECT_EQ(report, "");
}

}  // namespace
