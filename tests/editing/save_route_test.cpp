// Which way a save goes, tried against real targets and real faults: a full
// file system, no descriptor left, a bind-mounted target, targets reached
// through /proc/self/fd, and the attributes a replaced file keeps. Mounts are
// made in a child's private mount namespace and vanish with it.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "editing/child.h"
#include "editing/model.h"
#include "support/temp_files.h"
#include "support/unprivileged.h"
#include "tbhex.h"

namespace {

using edtest::Checks;
using tbtest::Bytes;
using tbtest::names_in;

constexpr char kSkip[] = "skip: ";

// Runs `body` in a child with a private mount namespace and a tmpfs mounted on
// `dir` with `options`; a report starting with kSkip says why it could not.
std::string with_tmpfs(const std::string &dir, const std::string &options, const std::function<std::string()> &body) {
  return edtest::in_child([&]() -> std::string {
    if (unshare(CLONE_NEWNS) != 0) return std::string(kSkip) + "no private mount namespace (" + std::strerror(errno) + ")";
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string(kSkip) + "mounts cannot be made private (" + std::strerror(errno) + ")";
    if (!dir.empty() && mount("tbhex-test", dir.c_str(), "tmpfs", 0, options.c_str()) != 0)
      return std::string(kSkip) + "tmpfs cannot be mounted (" + std::strerror(errno) + ")";
    return body();
  });
}

#define EXPECT_REPORT(report)                                                   \
  do {                                                                          \
    const std::string r_ = (report);                                            \
    if (r_.rfind(kSkip, 0) == 0) GTEST_SKIP() << r_.substr(sizeof kSkip - 1);   \
    EXPECT_EQ(r_, "");                                                          \
  } while (0)

class SaveRoute : public ::testing::Test {
 protected:
  void SetUp() override {
    opened_bytes = tbtest::random_bytes(100 * 1024, 31);
    opened = dir.write("opened", opened_bytes);
    target_bytes = tbtest::random_bytes(40 * 1024, 32);
  }
  void TearDown() override { tb_close(); }

  // Opens the file and stages a write and an insertion; returns the listing.
  std::string stage(Checks &c) const {
    c.expect(tb_open_rw(opened.c_str()) == 0, std::string("open: ") + tb_last_error());
    c.expect(tb_write("ff", 0) == 0 && tb_insert("01 02 03", 7) == 0, "stage");
    return tb_staged_json();
  }
  // Saves over a target on a tmpfs mounted with `options`, too small for
  // the save: it must fail with ENOSPC and leave the target, the journal and
  // the directory as they were. Returns the child's report.
  std::string save_to_a_full_disk(const char *options) {
    const std::string full = dir.file("full");
    if (mkdir(full.c_str(), 0755) != 0) return "mkdir " + full + ": " + std::strerror(errno);
    const std::string target = full + "/target";
    return with_tmpfs(full, options, [&] {
      Checks c;
      c.expect(tbtest::read_file(tbtest::TempDir::write_at(target, target_bytes)) == target_bytes, "target");
      const std::string listing = stage(c);
      c.expect(tb_save(target.c_str()) == -1, "save succeeded");
      c.expect(tb_last_error() == "write failed: " + target + " (No space left on device)",
               std::string("message: ") + tb_last_error());
      c.expect(tbtest::read_file(target) == target_bytes, "the target changed");
      c.expect(tb_staged_json() == listing, "journal changed");
      c.expect(names_in(full) == std::set<std::string>{"target"}, "files left behind");
      return c.failed;
    });
  }
  Bytes logical() const {
    Bytes b = opened_bytes;
    b[0] = 0xff;
    b.insert(b.begin() + 7, {1, 2, 3});
    return b;
  }

  tbtest::TempDir dir;
  Bytes opened_bytes, target_bytes;
  std::string opened;
};

// When no new file can be made beside the target for want of space, inodes or
// descriptors, the save fails and the target keeps every byte: a rewrite would
// have cut it and then run out of space half-way.
TEST_F(SaveRoute, NoRoomForTheNewFileFailsTheSaveAndKeepsTheTarget) {
  EXPECT_REPORT(save_to_a_full_disk("size=64k,nr_inodes=2"));
}

// The new file can be made but the disk fills while it is written.
TEST_F(SaveRoute, ADiskThatFillsDuringTheWriteKeepsTheTarget) {
  EXPECT_REPORT(save_to_a_full_disk("size=96k"));
}

// The disk fills while the open file itself is saved in place (it is
// hard-linked, and the insertion makes it grow past what the disk holds once
// the rollback file is made): the file is put back as it was, no rollback
// file is left, and the views and a save elsewhere still give the edited
// bytes.
TEST_F(SaveRoute, ADiskThatFillsDuringASaveInPlaceOfTheOpenFileLeavesItAsItWas) {
  const std::string full = dir.file("full");
  ASSERT_EQ(mkdir(full.c_str(), 0755), 0);
  EXPECT_REPORT(with_tmpfs(full, "size=256k", [&] {
    Checks c;
    const std::string path = tbtest::TempDir::write_at(full + "/f", opened_bytes);
    c.expect(link(path.c_str(), (full + "/alias").c_str()) == 0, "link");
    c.expect(tb_open_rw(path.c_str()) == 0, "open");
    const Bytes more = tbtest::random_bytes(200 * 1024, 33);
    const auto at = static_cast<std::int64_t>(opened_bytes.size()) - 10;
    c.expect(tb_insert(edtest::hex(more).c_str(), at) == 0, "stage");
    const std::string listing = tb_staged_json();
    Bytes want = opened_bytes;
    want.insert(want.begin() + at, more.begin(), more.end());
    c.expect(tb_save(nullptr) == -1, "save on a full disk succeeded");
    c.expect(tb_last_error() == "write failed: " + path + " (No space left on device)",
             std::string("message: ") + tb_last_error());
    c.expect(tbtest::read_file(path) == opened_bytes, "the file was not put back");
    c.expect(names_in(full) == std::set<std::string>{"alias", "f"}, "files left behind");
    c.expect(tb_staged_json() == listing, "journal changed");
    Bytes shown(want.size());
    c.expect(tb_read(0, shown.data(), static_cast<std::int64_t>(shown.size())) ==
                     static_cast<std::int64_t>(want.size()) && shown == want,
             "the views lost the edits");
    const std::string out = dir.file("out");
    c.expect(tb_save(out.c_str()) == 0, std::string("save elsewhere: ") + tb_last_error());
    c.expect(tbtest::read_file(out) == want, "the save elsewhere wrote other bytes");
    tb_close();
    return c.failed;
  }));
}

// The lowest descriptor number not in use: with the limit there, no new
// descriptor can be opened.
int lowest_free_descriptor() {
  int fd = dup(0);
  if (fd >= 0) close(fd);
  return fd;
}

TEST_F(SaveRoute, NoDescriptorLeftFailsTheSave) {
  const std::string target = dir.file("new");
  std::string report = edtest::in_child([&] {
    Checks c;
    const std::string listing = stage(c);
    rlimit lim{};
    getrlimit(RLIMIT_NOFILE, &lim);
    rlimit tight = lim;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free_descriptor());
    c.expect(setrlimit(RLIMIT_NOFILE, &tight) == 0, "setrlimit");
    int rc = tb_save(target.c_str());
    std::string message = tb_last_error();
    c.expect(setrlimit(RLIMIT_NOFILE, &lim) == 0, "lift the limit");
    c.expect(rc == -1, "save succeeded");
    c.expect(message == "write failed: " + target + " (Too many open files)", "message: " + message);
    c.expect(tb_staged_json() == listing, "journal changed");
    c.expect(tb_save(target.c_str()) == 0, std::string("retry: ") + tb_last_error());
    return c.failed;
  });
  EXPECT_EQ(report, "");
  EXPECT_EQ(tbtest::read_file(target), logical());
}

// A bind-mounted file (as containers mount configuration files) cannot be
// renamed over: it is rewritten where it is, whether it is the open file or
// another target.
TEST_F(SaveRoute, ABindMountedTargetIsRewritten) {
  const std::string source = dir.write("source", target_bytes);
  const std::string target = dir.write("target", Bytes{1});
  EXPECT_REPORT(with_tmpfs("", "", [&] {
    Checks c;
    if (mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
      return std::string(kSkip) + "bind mount refused (" + std::strerror(errno) + ")";
    stage(c);
    c.expect(tb_save(target.c_str()) == 0, std::string("save to the mount: ") + tb_last_error());
    c.expect(tbtest::read_file(source) == logical(), "the mounted file does not hold the save");
    c.expect(tb_open_rw(target.c_str()) == 0 && tb_insert("aa", 0) == 0, "open the mount");
    c.expect(tb_save(nullptr) == 0, std::string("save in place: ") + tb_last_error());
    Bytes want = logical();
    want.insert(want.begin(), 0xaa);
    c.expect(tbtest::read_file(source) == want, "in place");
    c.expect(tb_file_size() == static_cast<std::int64_t>(want.size()), "opened again");
    c.expect(names_in(dir.path()) == std::set<std::string>{"opened", "source", "target"}, "files left behind");
    return c.failed;
  }));
}

// /proc/self/fd/N names a descriptor: the save goes into the file it holds,
// never to a stray file named after the link text. With no directory entry,
// its rollback file lives in the caller's state directory while it saves.
TEST_F(SaveRoute, ADescriptorPathIsSavedThroughTheDescriptor) {
  const std::string state = dir.file("state");
  ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
  ASSERT_EQ(setenv("XDG_STATE_HOME", state.c_str(), 1), 0);
  const std::string victim = dir.write("victim", target_bytes);
  int deleted = open(victim.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(deleted, 0);
  ASSERT_EQ(unlink(victim.c_str()), 0);
  int anonymous = memfd_create("tbhex-test", MFD_CLOEXEC);
  ASSERT_GE(anonymous, 0);
  ASSERT_EQ(write(anonymous, target_bytes.data(), target_bytes.size()), static_cast<ssize_t>(target_bytes.size()));
  const std::set<std::string> names = names_in(dir.path());
  for (int fd : {deleted, anonymous}) {
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    SCOPED_TRACE(path);
    Checks c;
    stage(c);
    ASSERT_EQ(c.failed, "");
    ASSERT_EQ(tb_save(path.c_str()), 0) << tb_last_error();
    const Bytes want = logical();
    Bytes got(want.size() + 1);
    EXPECT_EQ(pread(fd, got.data(), got.size(), 0), static_cast<ssize_t>(want.size()));
    got.resize(want.size());
    EXPECT_TRUE(got == want);
    EXPECT_EQ(names_in(dir.path()), names);
    EXPECT_TRUE(names_in(state + "/tbhex").empty());
    EXPECT_STREQ(tb_staged_json(), "[]");
    tb_close();
  }
  unsetenv("XDG_STATE_HOME");
  close(deleted);
  close(anonymous);
}

// The raw value of a POSIX access ACL with a named-user entry.
std::string named_user_acl(uid_t uid) {
  struct Entry {
    std::uint16_t tag, perm;
    std::uint32_t id;
  };
  const std::uint32_t version = 2;
  const Entry entries[] = {{0x01, 6, ~0u}, {0x02, 4, uid}, {0x04, 4, ~0u}, {0x10, 6, ~0u}, {0x20, 4, ~0u}};
  std::string value(reinterpret_cast<const char *>(&version), sizeof version);
  value.append(reinterpret_cast<const char *>(entries), sizeof entries);
  return value;
}

std::string attribute(const std::string &path, const char *name) {
  char buf[256];
  ssize_t n = getxattr(path.c_str(), name, buf, sizeof buf);
  return n < 0 ? "(none: " + std::string(std::strerror(errno)) + ")" : std::string(buf, static_cast<std::size_t>(n));
}

// A file's ACL and its other attributes survive saves that replace it (in
// place, to another path) and saves that rewrite it (a hard-linked file).
TEST_F(SaveRoute, AclsAndAttributesAreKept) {
  const std::string acl = named_user_acl(edtest::nobody_uid());
  const std::string other = dir.write("other", target_bytes);
  const std::string linked = dir.write("linked", target_bytes);
  ASSERT_EQ(link(linked.c_str(), dir.file("alias").c_str()), 0);
  for (const std::string &p : {opened, other, linked}) {
    if (setxattr(p.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
      GTEST_SKIP() << "the file system takes no ACL here (" << std::strerror(errno) << ")";
    if (setxattr(p.c_str(), "user.tbhex", "kept", 4, 0) != 0)
      GTEST_SKIP() << "the file system takes no user attribute here (" << std::strerror(errno) << ")";
  }
  const std::string mode_before = std::to_string(tbtest::mode_of(opened));
  for (const std::string &target : {std::string(), other, linked}) {
    SCOPED_TRACE(target.empty() ? "in place" : target);
    Checks c;
    stage(c);
    ASSERT_EQ(c.failed, "");
    ASSERT_EQ(tb_save(target.empty() ? nullptr : target.c_str()), 0) << tb_last_error();
    const std::string saved = target.empty() ? opened : target;
    EXPECT_TRUE(tbtest::read_file(saved) == logical());
    EXPECT_EQ(attribute(saved, "system.posix_acl_access"), acl);
    EXPECT_EQ(attribute(saved, "user.tbhex"), "kept");
    EXPECT_EQ(std::to_string(tbtest::mode_of(saved)), mode_before);
    tb_close();
    opened_bytes = tbtest::read_file(opened);
  }
}

// The raw value of a file capability: cap_net_bind_service, permitted.
std::string bind_service_capability() {
  vfs_cap_data data{};
  data.magic_etc = VFS_CAP_REVISION_2;
  data.data[0].permitted = 1u << CAP_NET_BIND_SERVICE;
  return std::string(reinterpret_cast<const char *>(&data), XATTR_CAPS_SZ_2);
}

// The kernel strips a capability (and set-ID bits) on every write: both
// routes set them again after the last write.
TEST_F(SaveRoute, CapabilityAndSetIdBitsAreKept) {
  const std::string cap = bind_service_capability();
  const std::string linked = dir.write("linked", target_bytes);
  ASSERT_EQ(link(linked.c_str(), dir.file("alias").c_str()), 0);
  for (const std::string &p : {opened, linked}) {
    ASSERT_EQ(chmod(p.c_str(), 04755), 0);
    if (setxattr(p.c_str(), "security.capability", cap.data(), cap.size(), 0) != 0)
      GTEST_SKIP() << "no file capability can be set here (" << std::strerror(errno) << ")";
  }
  for (const std::string &target : {std::string(), linked}) {
    SCOPED_TRACE(target.empty() ? "in place, replaced" : "hard-linked, rewritten");
    Checks c;
    stage(c);
    ASSERT_EQ(c.failed, "");
    ASSERT_EQ(tb_save(target.empty() ? nullptr : target.c_str()), 0) << tb_last_error();
    const std::string saved = target.empty() ? opened : target;
    EXPECT_TRUE(tbtest::read_file(saved) == logical());
    EXPECT_EQ(attribute(saved, "security.capability"), cap);
    EXPECT_EQ(tbtest::mode_of(saved), 04755u);
    tb_close();
    opened_bytes = tbtest::read_file(opened);
  }
}

// A caller without CAP_SETFCAP cannot give the new file the capability: it is
// left to the kernel's default for a new file, as cp does, while the ACL and
// the user attribute are kept and the save succeeds.
TEST_F(SaveRoute, AnAttributeTheCallerMayNotSetIsLeftToTheDefault) {
  if (!edtest::running_as_root()) GTEST_SKIP() << "needs root to give the file a capability";
  tbtest::UnprivilegedStage stage_dir(dir.path());
  if (!stage_dir.skip_reason().empty()) GTEST_SKIP() << stage_dir.skip_reason();
  const std::string w = stage_dir.file("w");
  ASSERT_EQ(mkdir(w.c_str(), 0777), 0);
  ASSERT_EQ(chmod(w.c_str(), 0777), 0);
  const std::string file = tbtest::TempDir::write_at(w + "/f", opened_bytes);
  ASSERT_EQ(chown(file.c_str(), edtest::nobody_uid(), edtest::nobody_gid()), 0);
  ASSERT_EQ(chmod(file.c_str(), 0644), 0);
  const std::string acl = named_user_acl(0);
  const std::string cap = bind_service_capability();
  if (setxattr(file.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0 ||
      setxattr(file.c_str(), "user.tbhex", "kept", 4, 0) != 0 ||
      setxattr(file.c_str(), "security.capability", cap.data(), cap.size(), 0) != 0)
    GTEST_SKIP() << "the file system takes no ACL, user attribute or capability here (" << std::strerror(errno) << ")";
  const unsigned mode = tbtest::mode_of(file);  // the ACL's mask is the group's bits
  std::string report = edtest::in_child([&] {
    Checks c;
    c.expect(edtest::drop_root(), "cannot drop root");
    c.expect(tb_open_rw(file.c_str()) == 0, std::string("open: ") + tb_last_error());
    c.expect(tb_write("ff", 0) == 0, "stage");
    c.expect(tb_save(nullptr) == 0, std::string("save: ") + tb_last_error());
    return c.failed;
  });
  EXPECT_EQ(report, "");
  Bytes want = opened_bytes;
  want[0] = 0xff;
  EXPECT_TRUE(tbtest::read_file(file) == want);
  EXPECT_EQ(attribute(file, "system.posix_acl_access"), acl);
  EXPECT_EQ(attribute(file, "user.tbhex"), "kept");
  EXPECT_EQ(attribute(file, "security.capability"), "(none: No data available)");
  EXPECT_EQ(tbtest::mode_of(file), mode);
}

}  // namespace
