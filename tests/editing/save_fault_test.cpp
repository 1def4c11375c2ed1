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

// A hard-linked open file is rewritten in place; when that write fails the
// file is cut short under the mapping, and its complete copy becomes the base
// of the logical file: the edits are part of it, so the listing is empty and
// undo has nothing to take back, discard drops only what was staged later,
// the file counts as modified and an in-place save writes even with nothing
// staged. The half-written bytes under the mapping are never shown.
TEST_F(SaveFault, AFailedRewriteOfTheOpenFileKeepsItsCopyAsTheBase) {
  ASSERT_EQ(link(opened.c_str(), dir.file("alias").c_str()), 0);
  std::string report = in_child([&] {
    Checks c;
    c.expect(tb_open_rw(opened.c_str()) == 0, "open");
    stage(c);
    c.expect(limit_file_size(8192), "setrlimit");
    c.expect(tb_save(nullptr) == -1, "save under the limit succeeded");
    c.expect(tb_last_error() == "write failed: " + opened + " (File too large)", std::string("message: ") + tb_last_error());
    c.expect(tbtest::read_file(opened).size() < static_cast<std::size_t>(kOpenedSize), "the write was not cut short");
    c.expect(std::string(tb_staged_json()) == "[]", std::string("listing: ") + tb_staged_json());
    c.expect(shown(0, kOpenedSize + 4) == edited(), "the views lost the logical file");
    std::string summary = tb_info_json();
    c.expect(summary.find("\"size\":" + std::to_string(kOpenedSize + 4) + ",") != std::string::npos &&
                 summary.find("\"modified\":1,\"staged_bytes\":0}") != std::string::npos,
             "summary: " + summary);
    c.expect(tb_undo() == -1 && std::string(tb_last_error()) == "nothing to undo", "undo took back a kept edit");
    c.expect(tb_discard() == 0, "discard");
    c.expect(shown(0, kOpenedSize + 4) == edited(), "discard showed the half-written file");
    c.expect(tb_write("77", 1) == 0 && tb_discard() == 0, "a later edit, discarded");
    c.expect(shown(0, kOpenedSize + 4) == edited(), "discarding a later edit lost the copy");
    c.expect(lift_file_size_limit(), "lift limit");
    c.expect(tb_save(nullptr) == 0, std::string("save with nothing staged: ") + tb_last_error());
    c.expect(tbtest::read_file(opened) == edited(), "the save in place did not write the copy");
    c.expect(tb_file_size() == kOpenedSize + 4 && std::string(tb_info_json()).find("\"modified\":0") != std::string::npos,
             "opened again");
    return c.failed;
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(inode_of(opened), inode_of(dir.file("alias")));
}

// The failed rewrite has cut the open file and left part of the new content
// under the mapping; the views and a retry still see the logical file.
TEST_F(SaveFault, RetryAfterAFailedRewriteOfTheOpenFileSavesTheLogicalFile) {
  ASSERT_EQ(link(opened.c_str(), dir.file("alias").c_str()), 0);
  Bytes want = opened_bytes;
  want[0] = 0xff;
  want.insert(want.begin() + 100, {1, 2, 3, 4});
  std::string report = in_child([&] {
    Checks c;
    c.expect(tb_open_rw(opened.c_str()) == 0, "open");
    stage(c);
    c.expect(limit_file_size(8192), "setrlimit");
    c.expect(tb_save(nullptr) == -1, "save under the limit succeeded");
    c.expect(tb_file_size() == static_cast<std::int64_t>(want.size()), "size");
    std::string page = tb_page(kOpenedSize - 16, 1, "raw");
    c.expect(page.find(edtest::hex(Bytes(want.end() - 20, want.end() - 4))) != std::string::npos, "page: " + page);
    c.expect(lift_file_size_limit(), "lift limit");
    int rc = tb_save(nullptr);
    c.expect(rc == 0, std::string("retry: ") + tb_last_error());
    return c.failed;
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(tbtest::read_file(opened), want);
  EXPECT_EQ(inode_of(opened), inode_of(dir.file("alias")));
}

// Another program has replaced the open file by a hard-linked new one. A failed
// rewrite of that new file cuts it short, but the mapping is of the old inode,
// which is whole: its bytes must stay as they were, so that a retry saves the
// logical file of the file as opened.
TEST_F(SaveFault, FailedRewriteOfTheFileThatReplacedTheOpenOneKeepsTheMapping) {
  std::string report = in_child([&] {
    Checks c;
    c.expect(tb_open_rw(opened.c_str()) == 0, "open");
    std::string replacement = dir.write("replacement", target_bytes);
    c.expect(rename(replacement.c_str(), opened.c_str()) == 0, "replace");
    c.expect(link(opened.c_str(), dir.file("alias").c_str()) == 0, "link");
    std::string listing = stage(c);
    c.expect(limit_file_size(1024), "setrlimit");
    c.expect(tb_save(nullptr) == -1, "save under the limit succeeded");
    c.expect(tb_last_error() == "write failed: " + opened + " (File too large)", std::string("message: ") + tb_last_error());
    c.expect(tb_staged_json() == listing, "journal changed");
    c.expect(lift_file_size_limit(), "lift limit");
    std::string out = dir.file("out");
    int rc = tb_save(out.c_str());
    c.expect(rc == 0, std::string("retry: ") + tb_last_error());
    Bytes want = opened_bytes;
    want[0] = 0xff;
    want.insert(want.begin() + 100, {1, 2, 3, 4});
    c.expect(tbtest::read_file(out) == want, "the retry saved other bytes than the logical file");
    return c.failed;
  });
  EXPECT_EQ(report, "");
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

TEST_F(SavePermission, AWriteOnlyTargetFailsTheVerification) {
  std::string d = open_dir("w");
  std::string target = dir.write("w/target", target_bytes);
  ASSERT_EQ(chmod(target.c_str(), 0200), 0);
  give_to_child(target);
  EXPECT_EQ(run_unprivileged(target, -1, "save size mismatch: expected " + std::to_string(kOpenedSize + 4) + " got -1"), "");
  EXPECT_EQ(tbtest::read_file(target), target_bytes);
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
  EXPECT_EQ(run_unprivileged(target, 0, ""), "");
  EXPECT_EQ(inode_of(target), inode);
  EXPECT_EQ(tbtest::read_file(target).size(), kOpenedSize + 4u);
  EXPECT_EQ(names_in(d), std::set<std::string>{"target"});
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
      {hard, 0, 0},                     // rewrite of a hard-linked file
      {existing, 8192, -1},             // write of the new file fails
      {hard, 8192, -1},                 // rewrite fails
      {"", 8192, -1},                   // in place, write fails
      {write_only, 0, -1},              // new file written, its verification fails
      {read_only, 0, -1},               // refused
      {w + "/fifo", 0, -1},             // no reader
      {w + "/d", 0, -1},                // a directory
      {w + "/missing/x", 0, -1},        // no such directory
      {"/dev/null", 0, -1},             // rewritten, size mismatch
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
