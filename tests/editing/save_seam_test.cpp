// A failure walked over every system call of a save, for both routes, in place
// and to another path, with each errno a disk gives (ENOSPC, EIO, EDQUOT) and
// with EINTR. After each, the outcome the route promises:
// - rename route: either the save went through (a failure that only turned it
//   to the rewrite route, or that it may ignore) with the right bytes, or it
//   failed with the call's reason, the target byte-identical (or, when only
//   the directory's sync after the rename failed, holding the new content),
//   no new file in the directory and the journal whole;
// - rewrite route: either the right bytes, or a failure after which the target
//   may hold part of the write but the views still show the whole logical file
//   (a failed rewrite of the open file keeps the edits in its kept copy);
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


enum class Route { kRename, kRewrite };

struct Case {
  const char *name;
  Route route;
  bool in_place;
  bool target_exists;  // for another path
};

const Case kCases[] = {
    {"rename in place", Route::kRename, true, true},
    {"rename over another file", Route::kRename, false, true},
    {"rename to a new name", Route::kRename, false, false},
    {"rewrite in place (hard-linked open file)", Route::kRewrite, true, true},
    {"rewrite of another hard-linked file", Route::kRewrite, false, true},
};

// Calls that may be repeated when a signal interrupts them.
bool repeats_on_eintr(const std::string &call) {
  return call == "open" || call == "write" || call == "writev" || call == "pread" || call == "fsync";
}

class SaveSeam : public ::testing::Test {
 protected:
  void SetUp() override {
    opened_bytes = tbtest::random_bytes(kOpenedSize, 21);
    other_bytes = tbtest::random_bytes(5000, 22);
    want = opened_bytes;
    want[0] = 0xff;
    want.insert(want.begin() + 100, {1, 2, 3, 4});
    want.erase(want.begin() + 30000, want.begin() + 30010);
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
    if (c.route == Route::kRewrite) link(target.c_str(), dir.file("alias").c_str());
    EXPECT_EQ(tb_open_rw(opened.c_str()), 0) << tb_last_error();
    EXPECT_EQ(tb_insert("01 02 03 04", 100), 0);
    EXPECT_EQ(tb_write("ff", 0), 0);
    EXPECT_EQ(tb_delete(30000, 10), 0);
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
  // `renamed_at`: the number of the rename call, 0 for none.
  std::string faulted_save(const Case &c, long n, int err, bool must_fail, long renamed_at,
                           edtest::SaveFaults &faults, std::string *failed_call) {
    const std::string target = prepare(c);
    const Before was = before(target);
    const std::set<std::string> names = names_in(dir.path());
    const int fds = open_descriptors();

    faults.arm(n, err);
    const int rc = tb_save(c.in_place ? nullptr : target.c_str());
    const std::string message = tb_last_error();
    *failed_call = faults.failed();
    faults.disarm();

    const std::string reason = std::strerror(err);
    const std::string at = *failed_call + " failing with " + reason + ": ";
    if (open_descriptors() != fds) return at + "a descriptor left open";
    std::set<std::string> after = names_in(dir.path());
    if (!was.exists) after.erase("target");
    if (after != names) return at + "a new file left in the directory";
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
      // A failed rewrite of the open file keeps the edits in its kept copy,
      // whose edits are part of the base: the listing is then empty.
      const std::string now = tb_staged_json();
      const bool kept_copy = c.route == Route::kRewrite && c.in_place && now == "[]";
      if (now != listing && !kept_copy) return at + "the journal changed";
      if (c.route == Route::kRename && renamed_at > 0 && n > renamed_at) {
        // Only the directory's sync is left: the target holds the new content.
        if (tbtest::read_file(target) != want) return at + "the renamed target lost the new content";
      } else if (c.route == Route::kRename) {
        if (before(target).exists != was.exists) return at + "the target appeared or went";
        if (tbtest::read_file(target) != was.bytes) return at + "the target changed";
      }
    }
    if (rc != 0 || !c.in_place) {
      // The file as the views show it: the edited file until a save in place
      // makes it the file opened again, which then holds the same bytes.
      if (rc != 0 && edtest::logical_bytes() != want) return at + "the views lost the logical file";
    }
    if (rc == 0 && c.in_place && (edtest::logical_bytes() != want || std::string(tb_staged_json()) != "[]"))
      return at + "the open file after the save";
    if (rc != 0) {
      const int again = tb_save(c.in_place ? nullptr : target.c_str());
      if (again != 0) return at + "the retry failed: " + tb_last_error();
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
  {
    const Case &c = kCases[GetParam()];
    // How many calls a save of this case makes when none fails.
    const std::string target = prepare(c);
    faults.arm(0, 0);
    ASSERT_EQ(tb_save(c.in_place ? nullptr : target.c_str()), 0) << c.name << ": " << tb_last_error();
    const long calls = faults.calls();
    const std::vector<std::string> sequence = faults.sequence();
    std::string walked;
    for (const std::string &name : sequence) walked += (walked.empty() ? "" : " ") + name;
    std::printf("%s: %ld calls: %s\n", c.name, calls, walked.c_str());
    // Which failures a save may not absorb, success meaning durable: every
    // call from the first write on (the writes, the status the attributes
    // are kept by, owner and mode, the sync and close of what was written,
    // its size check, the rename, the directory's sync) but the hint to start
    // writeback, the close of the descriptor that only measured, the
    // directory that cannot be opened (it cannot be synced, and is left so)
    // and the rewrite's look at the mode it may have to set again.
    std::size_t first_write = sequence.size(), renamed = sequence.size();
    for (std::size_t i = 0; i < sequence.size(); ++i) {
      const std::string &s = sequence[i];
      if (first_write == sequence.size() && (s == "writev" || s == "write")) first_write = i;
      if (s == "rename") renamed = i;
    }
    auto must_fail = [&](long n, int err) {
      const std::size_t i = static_cast<std::size_t>(n - 1);
      const std::string &name = sequence[i];
      if (err == EINTR && repeats_on_eintr(name)) return false;
      // A read of the source that fails fails the save: the mapped page
      // behind bytes the disk cannot give cannot be read either.
      if (name == "pread") return true;
      if (i < first_write || name == "sync_file_range") return false;
      if (name == "close" && sequence[i - 1] == "lseek") return false;
      if (i > renamed && (name == "open" || name == "close")) return false;
      if (c.route == Route::kRewrite && name == "fstat") return false;
      return true;
    };
    ASSERT_EQ(tbtest::read_file(target), want) << c.name;
    ASSERT_GT(calls, 5) << c.name << ": the save does not go through the table";

    std::set<std::string> seen;
    for (long n = 1; n <= calls; ++n) {
      for (int err : {ENOSPC, EIO, EDQUOT, EINTR}) {
        std::string call;
        EXPECT_EQ(faulted_save(c, n, err, must_fail(n, err), renamed < sequence.size() ? static_cast<long>(renamed) + 1 : 0,
                               faults, &call), "")
            << c.name << ", call " << n << " of " << calls;
        seen.insert(call);
      }
    }
    EXPECT_EQ(seen.count(""), 0u) << c.name << ": a call that the count saw did not fail";
    for (const char *call : {"open", "fsync", "close"})
      EXPECT_EQ(seen.count(call), 1u) << c.name << ": no " << call << " on the route";
    if (c.route == Route::kRename) {
      for (const char *call : {"rename", "write", "pread", "fchmod"}) {
        if (c.target_exists || std::strcmp(call, "fchmod") != 0) {
          EXPECT_EQ(seen.count(call), 1u) << c.name << ": no " << call << " on the route";
        }
      }
    } else {
      EXPECT_EQ(seen.count("write"), 1u) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRoute, SaveSeamWalk, ::testing::Range(0, static_cast<int>(std::size(kCases))),
                         [](const ::testing::TestParamInfo<int> &info) {
                           std::string name;
                           for (const char *p = kCases[info.param].name; *p != '\0' && *p != ' '; ++p) name += *p;
                           return name + std::to_string(info.param);
                         });

// The mapping of the kept tail is made only after a failed rewrite of the
// open file: with the write failing and then that mapping too, the old pages
// stay under the cut file, and the views must still show the logical file
// (from the kept copy) and a retry save it whole.
TEST_F(SaveSeam, AFailedRewriteWhoseTailCannotBeMappedStillKeepsTheLogicalFile) {
  edtest::SaveFaults faults;
  const Case rewrite_in_place = kCases[3];
  const std::string target = prepare(rewrite_in_place);
  faults.arm_first("write", ENOSPC);
  faults.then_first("mmap", ENOMEM);
  EXPECT_EQ(tb_save(nullptr), -1);
  const std::string message = tb_last_error();
  EXPECT_FALSE(faults.then_pending()) << "the tail was never mapped";
  faults.disarm();
  EXPECT_EQ(message, "write failed: " + opened + " (" + std::strerror(ENOSPC) + ")");
  EXPECT_EQ(tbtest::read_file(opened).size(), 0u) << "the rewrite did not cut the file";
  EXPECT_EQ(edtest::logical_bytes(), want);
  EXPECT_EQ(tb_save(nullptr), 0) << tb_last_error();
  EXPECT_EQ(tbtest::read_file(opened), want);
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
