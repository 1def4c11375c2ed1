// A save killed (SIGKILL) at every call it makes, each step's hook among them:
// after the next writable opening the file is the original or the new content
// byte for byte, never a mix, and no other file is left, beside it or in the
// state directory. And the rollback file that such a kill leaves is trusted
// only when it is whole and the caller's: any other is left alone, and a
// read-only opening shows the file as it is on disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "editing/child.h"
#include "editing/model.h"
#include "editing/save_faults.h"
#include "support/read_methods.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;
using tbtest::names_in;

constexpr std::size_t kSize = 40 * 1024;

struct Case {
  const char *name;
  bool hard_linked;
  bool overwrites_only;
  bool in_place_route;
};

const Case kCases[] = {
    {"in place, hard-linked, bytes shift", true, false, true},
    {"in place, overwrites only", false, true, true},
    {"rename route", false, false, false},
};

class SaveKill : public ::testing::Test {
 protected:
  void SetUp() override {
    original = tbtest::random_bytes(kSize, 51);
    state = dir.file("state");
    ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
    ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
  }
  void TearDown() override {
    tb_close();
    unsetenv("XDG_STATE_HOME");
  }

  // Fresh files; the journal is staged in the child.
  std::string prepare(const Case &c) {
    for (const std::string &n : names_in(dir.path()))
      if (n != "state") unlink(dir.file(n).c_str());
    const std::string path = dir.write("f", original);
    if (c.hard_linked) link(path.c_str(), dir.file("alias").c_str());
    want = original;
    if (c.overwrites_only) {
      want[10] = 0xaa;
      want[30000] = 0xbb;
    } else {
      want.insert(want.begin() + 20000, {1, 2, 3});
      want[0] = 0xcc;
    }
    return path;
  }
  static void stage(const Case &c) {
    if (c.overwrites_only) {
      tb_write("aa", 10);
      tb_write("bb", 30000);
    } else {
      tb_insert("01 02 03", 20000);
      tb_write("cc", 0);
    }
  }
  std::set<std::string> expected_names(const Case &c) const {
    std::set<std::string> names = {"f", "state"};
    if (c.hard_linked) names.insert("alias");
    return names;
  }

  // Saves in a child that the `n`th call kills (0: none); returns how the
  // child ended, "killed" or "exited".
  static std::string save_in_child(const std::string &path, const Case &c, long n) {
    const pid_t pid = fork();
    if (pid == 0) {
      if (tb_open_rw(path.c_str()) != 0) _exit(2);
      stage(c);
      edtest::SaveFaults faults;
      if (n > 0) faults.kill_at(n);
      const int rc = tb_save(nullptr);
      _exit(rc == 0 ? 0 : 1);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return "lost";
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) return "killed";
    return WIFEXITED(status) ? "exited " + std::to_string(WEXITSTATUS(status)) : "other";
  }

  tbtest::TempDir dir;
  Bytes original, want;
  std::string state;
};

TEST_F(SaveKill, AtEveryCallTheNextOpeningFindsTheOriginalOrTheNewContent) {
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    // The calls and steps of a save that nothing stops.
    std::string path = prepare(c);
    std::vector<std::string> sequence, steps;
    {
      ASSERT_EQ(tb_open_rw(path.c_str()), 0);
      stage(c);
      edtest::SaveFaults faults;
      faults.arm(0, 0);
      ASSERT_EQ(tb_save(nullptr), 0) << tb_last_error();
      sequence = faults.sequence();
      steps = faults.steps();
      tb_close();
      ASSERT_EQ(tbtest::read_file(path), want);
    }
    std::set<std::string> all_steps(steps.begin(), steps.end());
    ASSERT_EQ(all_steps.count(c.in_place_route ? "remove the rollback file" : "rename over the target"), 1u);
    int saw_new = 0, saw_original = 0;
    for (long n = 1; n <= static_cast<long>(sequence.size()); ++n) {
      const std::string at = "killed at call " + std::to_string(n) + " (" + sequence[n - 1] + " in '" + steps[n - 1] + "')";
      path = prepare(c);
      ASSERT_EQ(save_in_child(path, c, n), "killed") << at;
      ASSERT_EQ(tb_open_rw(path.c_str()), 0) << at << ": " << tb_last_error();
      const Bytes now = tbtest::read_file(path);
      const bool is_new = now == want;
      EXPECT_TRUE(is_new || now == original) << at << ": a mix of old and new bytes";
      (is_new ? saw_new : saw_original)++;
      Bytes shown(now.size());
      EXPECT_EQ(tb_read(0, shown.data(), static_cast<std::int64_t>(shown.size())), static_cast<std::int64_t>(now.size()));
      EXPECT_TRUE(shown == now) << at << ": the opened file shows other bytes";
      std::set<std::string> names = names_in(dir.path());
      // The rename route's new file has a name only between its link and
      // the rename over the target: a kill there leaves it.
      if (!c.in_place_route && steps[n - 1] == "rename over the target") {
        std::set<std::string> left;
        for (const std::string &name : names)
          if (name.rfind(".tbhex-", 0) == 0) left.insert(name);
        for (const std::string &name : left) names.erase(name);
        EXPECT_LE(left.size(), 1u) << at;
      }
      EXPECT_EQ(names, expected_names(c)) << at;
      EXPECT_TRUE(names_in(state).empty() || names_in(state + "/tbhex").empty()) << at;
      tb_close();
    }
    EXPECT_GT(saw_new, 0);
    EXPECT_GT(saw_original, 0);
  }
}

// A save killed after it has begun to write the file leaves a mix of old and
// new bytes, and the rollback file with the old ones.
class SaveKilledMidway : public SaveKill {
 protected:
  void SetUp() override {
    SaveKill::SetUp();
    // Writes of 4 KiB, so that a kill can fall between two of them.
    ReadTuning t;
    t.save_buffer = 4096;
    tuning = std::make_unique<tbtest::TuningScope>(t);
    path = prepare(kCases[0]);
    // The first write of the new bytes into the target.
    std::vector<std::string> sequence, steps;
    {
      ASSERT_EQ(tb_open_rw(path.c_str()), 0);
      stage(kCases[0]);
      edtest::SaveFaults faults;
      faults.arm(0, 0);
      ASSERT_EQ(tb_save(nullptr), 0) << tb_last_error();
      sequence = faults.sequence();
      steps = faults.steps();
      tb_close();
    }
    long n = 0;
    for (std::size_t i = 0; i < sequence.size() && n == 0; ++i)
      if (steps[i] == "write the new bytes" && sequence[i] == "pwrite") n = static_cast<long>(i) + 2;  // just after it
    ASSERT_GT(n, 0);
    path = prepare(kCases[0]);
    ASSERT_EQ(save_in_child(path, kCases[0], n), "killed");
    rollback = dir.file(".f.tbhex-rollback");
    mixed = tbtest::read_file(path);
    ASSERT_NE(mixed, original);
    ASSERT_NE(mixed, want);
    ASSERT_EQ(names_in(dir.path()), (std::set<std::string>{".f.tbhex-rollback", "alias", "f", "state"}));
  }
  // A writable opening that must leave the file and the rollback file alone.
  void expect_left_alone(const std::string &why) {
    ASSERT_EQ(tb_open_rw(path.c_str()), 0) << why << ": " << tb_last_error();
    EXPECT_EQ(tbtest::read_file(path), mixed) << why;
    struct stat st {};
    EXPECT_EQ(lstat(rollback.c_str(), &st), 0) << why << ": the rollback file went";
    tb_close();
  }
  std::unique_ptr<tbtest::TuningScope> tuning;
  std::string path, rollback;
  Bytes mixed;
};

TEST_F(SaveKilledMidway, AReadOnlyOpeningShowsTheFileAsOnDisk) {
  ASSERT_EQ(tb_open(path.c_str()), 0);
  Bytes shown(mixed.size());
  EXPECT_EQ(tb_read(0, shown.data(), static_cast<std::int64_t>(shown.size())), static_cast<std::int64_t>(mixed.size()));
  EXPECT_TRUE(shown == mixed);
  tb_close();
  EXPECT_EQ(tbtest::read_file(path), mixed);
  ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(path), original);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"alias", "f", "state"}));
}

TEST_F(SaveKilledMidway, ARollbackFileThatIsNotWholeIsLeftAlone) {
  struct stat st {};
  ASSERT_EQ(stat(rollback.c_str(), &st), 0);
  const int fd = open(rollback.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  unsigned char byte = 0;
  ASSERT_EQ(pread(fd, &byte, 1, st.st_size - 1), 1);
  byte ^= 0x40;
  ASSERT_EQ(pwrite(fd, &byte, 1, st.st_size - 1), 1);
  expect_left_alone("one old byte changed");
  byte ^= 0x40;
  ASSERT_EQ(pwrite(fd, &byte, 1, st.st_size - 1), 1);
  close(fd);
  ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(path), original);
}

TEST_F(SaveKilledMidway, ARollbackFileOfASaveStillRunningIsLeftAlone) {
  // Another process's lock, as a running save holds it.
  const int fd = open(rollback.c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &lock), 0);
  expect_left_alone("locked");
  close(fd);
  ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(path), original);
}

TEST_F(SaveKilledMidway, ARollbackFileWithAnotherLinkIsLeftAlone) {
  ASSERT_EQ(link(rollback.c_str(), dir.file("second-name").c_str()), 0);
  expect_left_alone("two links");
  ASSERT_EQ(unlink(dir.file("second-name").c_str()), 0);
  ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(path), original);
}

TEST_F(SaveKilledMidway, ARollbackFileOfAnotherOwnerIsLeftAlone) {
  if (!edtest::running_as_root()) GTEST_SKIP() << "needs root to give the file to another account";
  ASSERT_EQ(chown(rollback.c_str(), edtest::nobody_uid(), edtest::nobody_gid()), 0);
  expect_left_alone("owned by another user");
  ASSERT_EQ(chown(rollback.c_str(), 0, 0), 0);
  ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(path), original);
}

TEST_F(SaveKilledMidway, ARollbackFileForAnotherInodeIsLeftAlone) {
  // The same name beside another file: the old bytes are not its bytes.
  const std::string moved = dir.file("f.was");
  ASSERT_EQ(rename(path.c_str(), moved.c_str()), 0);
  const Bytes other = tbtest::random_bytes(kSize, 52);
  dir.write("f", other);
  ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(path), other);
  struct stat st {};
  EXPECT_EQ(lstat(rollback.c_str(), &st), 0);
  tb_close();
}

// Where putting the old bytes back fails at opening, the opening fails and
// says so, naming both paths.
TEST_F(SaveKilledMidway, AnOpeningThatCannotPutTheOldBytesBackFails) {
  edtest::SaveFaults faults;
  faults.arm_first("ftruncate", EIO);
  EXPECT_EQ(tb_open_rw(path.c_str()), -1);
  faults.disarm();
  EXPECT_EQ(std::string(tb_last_error()), "cannot roll back an unfinished save: " + path + " from " + rollback + " (" +
                                              std::strerror(EIO) + ")");
  EXPECT_EQ(tb_file_size(), -1);
  ASSERT_EQ(tb_open_rw(path.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(path), original);
}

}  // namespace
