// A failure walked over every system call of a save, and over the hook
// before each of its named steps, for both routes, in place and to another
// path, with each errno a disk gives (ENOSPC, EIO, EDQUOT) and with EINTR.
// After each, the outcome the route promises:
// - either the save went through (a failure that only changed the route, or
//   that it may ignore) with the right bytes,
// - or it failed with the call's reason, the target byte-identical (for the
//   rename route only the directory's sync after the rename, for the
//   in-place route only the directory's sync after the rollback file is
//   removed, may fail with the new content in place), no new file in the
//   directory (no rollback file either) and the journal whole;
// - EINTR from a call that may be repeated is repeated, and the save succeeds;
// and in every case the views show the logical file, no descriptor is left
// open, and once the fault is disarmed the next save writes it whole.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "core/save_calls.h"
#include "core/state.h"
#include "editing/child.h"
#include "editing/model.h"
#include "editing/save_faults.h"
#include "support/temp_files.h"
#include "tbhex.h"

namespace {

using tbtest::Bytes;
using tbtest::names_in;

// Several pieces of the mapping, read from the file in more than one call.
constexpr std::size_t kOpenedSize = 40 * 1024;

using tbtest::open_descriptors;

enum class Route { kRename, kInPlace };

struct Case {
  const char *name;
  Route route;
  bool in_place;
  bool target_exists;  // for another path
  bool hard_linked;
  bool overwrites_only;
};

const Case kCases[] = {
    {"rename in place", Route::kRename, true, true, false, false},
    {"rename over another file", Route::kRename, false, true, false, false},
    {"rename to a new name", Route::kRename, false, false, false, false},
    {"inplace, hard-linked open file", Route::kInPlace, true, true, true, false},
    {"inplace, overwrites of the open file", Route::kInPlace, true, true, false, true},
    {"inplace into another hard-linked file", Route::kInPlace, false, true, true, false},
};

// Calls that may be repeated when a signal interrupts them.
bool repeats_on_eintr(const std::string &call) {
  return call == "open" || call == "openat" || call == "pwrite" || call == "write" || call == "pread" ||
         call == "fsync" || call == "ftruncate" || call == "fallocate";
}

// The steps from which on every failure must fail the save, success meaning
// durable and whole: those that write, sync, name or commit.
bool writing_step(const std::string &step) {
  return step == "write the logical file" || step == "keep the target's attributes" || step == "sync the new file" ||
         step == "check the size" || step == "name the new file" || step == "rename over the target" ||
         step == "sync the directory" || step == "write the rollback file" || step == "reserve room" ||
         step == "write the new bytes" || step == "set the attributes again" || step == "sync the target" ||
         step == "remove the rollback file" || step == "sync the rollback file's directory";
}

class SaveSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    opened_bytes = tbtest::random_bytes(kOpenedSize, 21);
    other_bytes = tbtest::random_bytes(5000, 22);
  }
  void TearDown() override { tb_close(); }

  // Fresh files for `c`, the open file with its edits staged; returns the
  // target's path ("" in place).
  std::string prepare(const Case &c) {
    tb_close();
    for (const std::string &n : names_in(dir.path())) unlink(dir.file(n).c_str());
    opened = dir.write("opened", opened_bytes);
    std::string target = c.in_place ? opened : dir.file("target");
    if (!c.in_place && c.target_exists) dir.write("target", other_bytes);
    if (c.hard_linked) link(target.c_str(), dir.file("alias").c_str());
    EXPECT_EQ(tb_open_rw(opened.c_str()), 0) << tb_last_error();
    want = opened_bytes;
    if (c.overwrites_only) {
      EXPECT_EQ(tb_write("ff", 0), 0);
      EXPECT_EQ(tb_write("01 02 03 04", 30000), 0);
      want[0] = 0xff;
      for (int i = 0; i < 4; ++i) want[30000 + i] = static_cast<unsigned char>(i + 1);
    } else {
      EXPECT_EQ(tb_insert("01 02 03 04", 100), 0);
      EXPECT_EQ(tb_write("ff", 0), 0);
      EXPECT_EQ(tb_delete(30000, 10), 0);
      want[0] = 0xff;
      want.insert(want.begin() + 100, {1, 2, 3, 4});
      want.erase(want.begin() + 30000, want.begin() + 30010);
    }
    listing = tb_staged_json();
    return target;
  }

  // What the target held before the save; absent as an empty optional.
  struct Before {
    bool exists;
    Bytes bytes;
  };
  static Before before(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return {false, {}};
    return {true, tbtest::read_file(path)};
  }

  // Checks one faulted save; returns "" or what broke the route's promise.
  // `must_fail`: the call is one whose failure the save may not absorb.
  std::string faulted_save(const Case &c, long n, int err, bool must_fail, edtest::SaveFaults &faults,
                           std::string *failed_call) {
    const std::string target = prepare(c);
    const Before was = before(target);
    const std::set<std::string> names = names_in(dir.path());
    const int fds = open_descriptors();

    faults.arm(n, err);
    const int rc = tb_save(c.in_place ? nullptr : target.c_str());
    const std::string message = tb_last_error();
    *failed_call = faults.failed();
    const std::string step = faults.failed_step();
    faults.disarm();

    const std::string reason = std::strerror(err);
    const std::string at = *failed_call + " in '" + step + "' failing with " + reason + ": ";
    if (open_descriptors() != fds) return at + "a descriptor left open";
    std::set<std::string> after = names_in(dir.path());
    if (!was.exists) after.erase("target");
    if (after != names) return at + "a new file left in the directory";
    // Past the commit point only a directory's sync is left: the target holds
    // the new content.
    const bool committed = step == "sync the directory" || step == "sync the rollback file's directory";
    if (rc == 0) {
      if (must_fail) return at + "the save went on as if the call had worked";
      if (tbtest::read_file(target) != want) return at + "saved other bytes";
    } else {
      if (err == EINTR && repeats_on_eintr(*failed_call)) return at + "not repeated: " + message;
      const std::string path = c.in_place ? opened : target;
      const bool known = message == "write failed: " + path + " (" + reason + ")" ||
                         message == "cannot open for write: " + path + " (" + reason + ")" ||
                         message == "save size mismatch: expected " + std::to_string(want.size()) + " got -1";
      if (!known) return at + "message '" + message + "'";
      // A save in place that committed opened the new content again.
      const bool reopened = committed && c.route == Route::kInPlace && c.in_place;
      if (tb_staged_json() != (reopened ? std::string("[]") : listing)) return at + "the journal changed";
      if (committed) {
        if (tbtest::read_file(target) != want) return at + "the committed target lost the new content";
      } else {
        if (before(target).exists != was.exists) return at + "the target appeared or went";
        if (tbtest::read_file(target) != was.bytes) return at + "the target changed";
      }
    }
    // A save to another path drops the journal: the views show the open file.
    if ((rc != 0 || c.in_place) && edtest::logical_bytes() != want) return at + "the views lost the logical file";
    if (rc == 0 && c.in_place && std::string(tb_staged_json()) != "[]") return at + "the open file after the save";
    if (rc != 0) {
      const int again = tb_save(c.in_place ? nullptr : target.c_str());
      if (again != 0 && !(committed && c.in_place)) return at + "the retry failed: " + tb_last_error();
      if (tbtest::read_file(target) != want) return at + "the retry saved other bytes";
    }
    return "";
  }

  tbtest::TempDir dir;
  Bytes opened_bytes, other_bytes, want;
  std::string opened, listing;
};

// One case of kCases per test, so that the walks run side by side.
class SaveSeamWalk : public SaveSeam, public ::testing::WithParamInterface<int> {};

TEST_P(SaveSeamWalk, AFailureAtEveryCallKeepsTheRoutesPromise) {
  edtest::SaveFaults faults;
  const Case &c = kCases[GetParam()];
  // How many calls a save of this case makes when none fails, in which steps.
  const std::string target = prepare(c);
  faults.arm(0, 0);
  ASSERT_EQ(tb_save(c.in_place ? nullptr : target.c_str()), 0) << c.name << ": " << tb_last_error();
  const long calls = faults.calls();
  const std::vector<std::string> sequence = faults.sequence();
  const std::vector<std::string> steps = faults.steps();
  std::string walked, last_step;
  for (std::size_t i = 0; i < sequence.size(); ++i) {
    if (steps[i] != last_step) walked += std::string(walked.empty() ? "" : "; ") + steps[i] + ":";
    last_step = steps[i];
    if (sequence[i] != "step") walked += " " + sequence[i];
  }
  std::printf("%s: %ld calls: %s\n", c.name, calls, walked.c_str());
  std::set<std::string> route_steps(steps.begin(), steps.end());
  EXPECT_EQ(route_steps.count(c.route == Route::kRename ? "rename over the target" : "remove the rollback file"), 1u)
      << c.name << ": not the route it should take";
  auto must_fail = [&](long n, int err) {
    const std::size_t i = static_cast<std::size_t>(n - 1);
    const std::string &name = sequence[i];
    const std::string &step = steps[i];
    if (err == EINTR && repeats_on_eintr(name)) return false;
    const bool after_commit = step == "sync the directory" || step == "sync the rollback file's directory";
    if (name == "step") return !after_commit;  // a step refused before the commit point
    // A read of the source that fails fails the save: the mapped page
    // behind bytes the disk cannot give cannot be read either.
    if (name == "pread") return true;
    if (!writing_step(step)) return false;
    // The hint to start writeback, a close after the work, and a directory
    // that cannot be opened for its sync (it cannot be synced, and is left so).
    if (name == "sync_file_range" || name == "close" || name == "fcntl") return false;
    if (name == "openat" && after_commit) return false;
    // The look at which path names the saved file, to open it again by.
    if (name == "fstatat" && after_commit) return false;
    // Which descriptor the mapped bytes are read from: without it, the mapping.
    if (name == "fstat" && step == "write the logical file") return false;
    // A file system that cannot reserve room is written and checked as before.
    if (name == "fallocate" && err == EINTR) return false;
    // The look at the capability that a write strips, in the rollback's
    // record of the target, is absorbed as in the step that read it.
    return true;
  };
  ASSERT_EQ(tbtest::read_file(target), want) << c.name;
  ASSERT_GT(calls, 5) << c.name << ": the save does not go through the table";

  std::set<std::string> seen;
  for (long n = 1; n <= calls; ++n) {
    for (int err : {ENOSPC, EIO, EDQUOT, EINTR}) {
      std::string call;
      EXPECT_EQ(faulted_save(c, n, err, must_fail(n, err), faults, &call), "")
          << c.name << ", call " << n << " of " << calls;
      seen.insert(call);
    }
  }
  EXPECT_EQ(seen.count(""), 0u) << c.name << ": a call that the count saw did not fail";
  for (const char *call : {"openat", "fsync", "close", "pwrite", "step"})
    EXPECT_EQ(seen.count(call), 1u) << c.name << ": no " << call << " on the route";
  if (c.route == Route::kRename) {
    for (const char *call : {"renameat", "linkat", "pread", "ftruncate"}) {
      EXPECT_EQ(seen.count(call), 1u) << c.name << ": no " << call << " on the route";
    }
    if (c.target_exists) {
      EXPECT_EQ(seen.count("fchmod"), 1u) << c.name;
    }
  } else {
    for (const char *call : {"unlinkat", "linkat", "lock", "fallocate"})
      EXPECT_EQ(seen.count(call), 1u) << c.name << ": no " << call << " on the route";
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, SaveSeamWalk, ::testing::Range(0, static_cast<int>(std::size(kCases))),
                         [](const ::testing::TestParamInfo<int> &info) {
                           std::string name;
                           for (const char *p = kCases[info.param].name; *p != '\0' && *p != ' ' && *p != ','; ++p)
                             name += *p;
                           return name + std::to_string(info.param);
                         });

// The in-place route's write fails, and putting the old bytes back fails too:
// the message names both paths, the rollback file stays, the open file is
// closed (its mapping showed the mixed bytes), and the next writable opening
// puts the old bytes back from the rollback file.
TEST_F(SaveSeam, AFailedRollbackKeepsTheRollbackFileForTheNextOpening) {
  edtest::SaveFaults faults;
  const Case hard_linked = kCases[3];
  prepare(hard_linked);
  // The room for the new bytes cannot be had (the target is touched from
  // there on), and then the first write putting the old bytes back fails.
  faults.arm_first("fallocate", ENOSPC);
  faults.then_first("pwrite", EIO);
  EXPECT_EQ(tb_save(nullptr), -1);
  const std::string message = tb_last_error();
  EXPECT_FALSE(faults.then_pending()) << "the rollback never wrote";
  faults.disarm();
  const std::string rollback = dir.file(".opened.tbhex-rollback");
  EXPECT_EQ(message, "write failed: " + opened + " (" + std::strerror(ENOSPC) +
                         "); putting the old bytes back failed too (" + std::strerror(EIO) +
                         "): they are kept in " + rollback);
  EXPECT_EQ(tb_file_size(), -1) << "the open file stayed open";
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{".opened.tbhex-rollback", "alias", "opened"}));
  ASSERT_EQ(tb_open_rw(opened.c_str()), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(opened), opened_bytes);
  EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"alias", "opened"}));
}

// A file system or kernel that cannot make a file without a name (EISDIR,
// EOPNOTSUPP from O_TMPFILE): the new file and the rollback file are made
// under their names instead, and a save leaves nothing behind either way.
int g_no_unnamed_files = 0;
int openat_without_tmpfile(int dir, const char *name, int flags, mode_t mode) {
  if ((flags & O_TMPFILE) == O_TMPFILE) {
    errno = g_no_unnamed_files;
    return -1;
  }
  return tq_real_save_calls.openat(dir, name, flags, mode);
}

TEST_F(SaveSeam, WithoutUnnamedFilesTheRoutesMakeNamedOnes) {
  for (int err : {EISDIR, EOPNOTSUPP}) {
    for (const Case &c : {kCases[0], kCases[3], kCases[4]}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::strerror(err));
      const std::string target = prepare(c);
      g_no_unnamed_files = err;
      tq_save_calls.openat = openat_without_tmpfile;
      const int rc = tb_save(c.in_place ? nullptr : target.c_str());
      tq_save_calls = tq_real_save_calls;
      EXPECT_EQ(rc, 0) << tb_last_error();
      EXPECT_EQ(tbtest::read_file(target), want);
      std::set<std::string> names = {"opened"};
      if (c.hard_linked) names.insert("alias");
      EXPECT_EQ(names_in(dir.path()), names);
    }
  }
}

// The open file cut short by another process while a save copies it: the save
// fails with "file changed on disk: PATH", the journal whole, instead of
// copying the mapped pages past the new end, which raise SIGBUS.
std::string g_cut_path;
ssize_t pread_after_a_cut(int fd, void *buf, size_t n, off_t offset) {
  if (truncate(g_cut_path.c_str(), 4096) != 0) return -1;
  return tq_real_save_calls.pread(fd, buf, n, offset);
}

TEST(SaveCut, AFileCutWhileTheSaveCopiesItFailsTheSave) {
  tbtest::TempDir dir;
  g_cut_path = dir.write("opened", tbtest::random_bytes(kOpenedSize, 41));
  const std::string out = dir.file("out");
  const std::string report = edtest::in_child([&] {
    edtest::Checks c;
    c.expect(tb_open_rw(g_cut_path.c_str()) == 0 && tb_write("ff", 100) == 0, "open and stage");
    const std::string listing = tb_staged_json();
    tq_save_calls.pread = pread_after_a_cut;
    const int rc = tb_save(out.c_str());
    const std::string message = tb_last_error();
    tq_save_calls = tq_real_save_calls;
    c.expect(rc == -1, "the save did not fail");
    c.expect(message == "file changed on disk: " + g_cut_path, "message " + message);
    c.expect(tb_staged_json() == listing, "the journal changed");
    c.expect(tbtest::names_in(dir.path()) == std::set<std::string>{"opened"}, "a file left in the directory");
    tb_close();
    return c.failed;
  });
  EXPECT_EQ(report, "");
}

// The target's extended attributes that cannot be read fail the save rather
// than leave the new file without them (its ACL, its capability) as if saved.
TEST(SaveAttributes, AnAttributeReadThatFailsFailsTheSave) {
  tbtest::TempDir dir;
  const std::string opened = dir.write("opened", tbtest::random_bytes(kOpenedSize, 42));
  const Bytes target_bytes = tbtest::random_bytes(100, 43);
  const std::string target = dir.write("target", target_bytes);
  if (setxattr(target.c_str(), "user.tbhex", "kept", 4, 0) != 0)
    GTEST_SKIP() << "the file system takes no user attribute here (" << std::strerror(errno) << ")";
  ASSERT_EQ(tb_open_rw(opened.c_str()), 0);
  ASSERT_EQ(tb_write("ff", 0), 0);
  for (const char *call : {"listxattr", "getxattr"}) {
    edtest::SaveFaults faults;
    faults.arm_first(call, EIO);
    EXPECT_EQ(tb_save(target.c_str()), -1) << call;
    EXPECT_EQ(faults.failed(), call);
    EXPECT_EQ(std::string(tb_last_error()), "write failed: " + target + " (" + std::strerror(EIO) + ")") << call;
    EXPECT_EQ(tbtest::read_file(target), target_bytes) << call;
    EXPECT_EQ(tbtest::names_in(dir.path()), (std::set<std::string>{"opened", "target"})) << call;
  }
  ASSERT_EQ(tb_save(target.c_str()), 0) << tb_last_error();
  char value[8] = {};
  EXPECT_EQ(getxattr(target.c_str(), "user.tbhex", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  tb_close();
}

}  // namespace
