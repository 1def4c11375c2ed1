// Running a piece of a test in a child process, so that resource limits,
// dropped privileges and crashes stay out of the test program itself.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <functional>
#include <string>

#include "support/unprivileged.h"

namespace edtest {

// In a child: writes beyond `bytes` now fail with EFBIG instead of killing
// the process.
inline bool limit_file_size(rlim_t bytes) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit lim{};
  if (getrlimit(RLIMIT_FSIZE, &lim) != 0) return false;
  lim.rlim_cur = bytes;
  return setrlimit(RLIMIT_FSIZE, &lim) == 0;
}

// Runs `body` in a forked child and returns what it reports: the empty string
// when all its checks held, else a description of the first that failed, or
// of the signal that killed it.
inline std::string in_child(const std::function<std::string()> &body) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  pid_t pid = fork();
  if (pid < 0) return "fork failed";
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
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) report.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSIGNALED(status)) return report + "child killed by signal " + std::to_string(WTERMSIG(status));
  return report;
}

// The account that permission checks apply to: root passes every check, so a
// child running as root becomes the unprivileged account first.
inline bool running_as_root() { return tbtest::running_as_root(); }
inline uid_t nobody_uid() { return tbtest::unprivileged_account().uid; }
inline gid_t nobody_gid() { return tbtest::unprivileged_account().gid; }
// In a child: gives up root. False when that failed.
inline bool drop_root() { return tbtest::become_unprivileged().empty(); }

// Accumulates the first failed check of a child's body.
struct Checks {
  std::string failed;
  void expect(bool ok, const std::string &what) {
    if (!ok && failed.empty()) failed = what;
  }
};

}  // namespace edtest
