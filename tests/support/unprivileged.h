// Running part of a test as an unprivileged account, wherever the checkout and
// TMPDIR sit. Root passes every permission check, so a test that needs a
// refusal gives up root in a child; that child must then reach what it uses
// (files, and for a program the program and its library) through directories
// it may traverse. A test's own temporary directory may lie under a private
// (0700) directory, so what the child needs is staged in the first directory
// of these it can reach: the test's own, or a fresh 0755 one under /tmp or
// /var/tmp that goes away with the stage. When none is reachable, or the
// account cannot be taken at all, the stage says why and the test skips.
//
// The Python tests use this same code through the tbhex_test_unprivileged
// program (tests/support/unprivileged_main.cpp, tests/support/unprivileged.py).
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

#include "support/temp_files.h"

namespace tbtest {

struct Account {
  uid_t uid;
  gid_t gid;
};

// The account a child of a root test becomes: "nobody", or the customary
// 65534 where the system does not name it.
inline Account unprivileged_account() {
  if (const passwd *pw = getpwnam("nobody")) return {pw->pw_uid, pw->pw_gid};
  return {65534, 65534};
}

inline bool running_as_root() { return geteuid() == 0; }

// In a child: gives up root for the unprivileged account (nothing to do when
// the tests do not run as root). The empty string when it worked, else why not.
inline std::string become_unprivileged() {
  if (!running_as_root()) return "";
  const Account a = unprivileged_account();
  auto failed = [](const char *call) { return std::string(call) + " failed (" + std::strerror(errno) + ")"; };
  if (setgroups(0, nullptr) != 0) return failed("setgroups");
  if (setgid(a.gid) != 0) return failed("setgid");
  if (setuid(a.uid) != 0) return failed("setuid");
  if (geteuid() == 0 || getegid() == 0) return "still root after setuid";
  return "";
}

// Runs `body` in a forked child and returns what it reports: "" when all its
// checks held, else a description of the first that failed, or of the signal
// that killed the child. Resource limits, dropped privileges and crashes stay
// out of the test program itself.
template <class Body>
std::string in_child(Body body) {
  int fds[2];
  if (pipe(fds) != 0) return std::string("pipe failed (") + std::strerror(errno) + ")";
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return std::string("fork failed (") + std::strerror(errno) + ")";
  }
  if (pid == 0) {
    close(fds[0]);
    std::string report = body();
    ssize_t ignored = write(fds[1], report.data(), report.size());
    (void)ignored;
    _exit(0);
  }
  close(fds[1]);
  std::string report;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) report.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return report + "child killed by signal " + std::to_string(WTERMSIG(status));
  return report;
}

// As in_child, the child first becoming unprivileged (and reporting when it
// could not).
template <class Body>
std::string in_unprivileged_child(Body body) {
  return in_child([&] {
    std::string why = become_unprivileged();
    return why.empty() ? body() : why;
  });
}

namespace detail {

inline std::string describe_account() {
  const Account a = unprivileged_account();
  return "uid " + std::to_string(a.uid) + ", gid " + std::to_string(a.gid);
}

// Whether the unprivileged account may search `dir` and every directory above it.
inline bool reachable(const std::string &dir) {
  if (!running_as_root()) return access(dir.c_str(), X_OK) == 0;
  return in_unprivileged_child([&]() -> std::string { return access(dir.c_str(), X_OK) == 0 ? "" : "no"; }).empty();
}

}  // namespace detail

// Why a child cannot become the unprivileged account here, or "" when it can.
// Asked once per process.
inline const std::string &unprivileged_unavailable() {
  static const std::string why = [] {
    if (!running_as_root()) return std::string();
    std::string r = in_unprivileged_child([] { return std::string(); });
    return r.empty() ? r : "cannot become the unprivileged account (" + detail::describe_account() + "): " + r;
  }();
  return why;
}

// Where the unprivileged child finds what it needs. `own` is the test's own
// temporary directory, used when the child can reach it.
class UnprivilegedStage {
 public:
  explicit UnprivilegedStage(const std::string &own) : path_(own) {
    skip_reason_ = unprivileged_unavailable();
    if (!skip_reason_.empty()) return;
    if (chmod(own.c_str(), 0755) == 0 && detail::reachable(own)) {
      path_ = own;
      return;
    }
    std::string tried = own;
    for (const char *base : {"/tmp", "/var/tmp"}) {
      std::unique_ptr<TempDir> fresh;
      try {
        fresh = std::make_unique<TempDir>(base);
      } catch (const std::runtime_error &) {  // no new directory there
        tried += std::string(", ") + base;
        continue;
      }
      if (chmod(fresh->path().c_str(), 0755) == 0 && detail::reachable(fresh->path())) {
        fresh_ = std::move(fresh);
        path_ = fresh_->path();
        return;
      }
      tried += std::string(", ") + base;
    }
    skip_reason_ = "no directory the unprivileged account (" + detail::describe_account() + ") can reach: tried " + tried;
  }

  // "" when the stage is usable, else the reason to skip; path() is then the
  // test's own directory, still good for what needs no unprivileged child.
  const std::string &skip_reason() const { return skip_reason_; }
  bool fresh() const { return fresh_ != nullptr; }
  // Hands a fresh directory over to the caller, who then removes it.
  void release() {
    if (fresh_) fresh_->release();
  }
  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }
  std::string write(const std::string &name, const Bytes &bytes) const { return write_file(file(name), bytes); }

 private:
  std::string skip_reason_, path_;
  std::unique_ptr<TempDir> fresh_;
};

}  // namespace tbtest
