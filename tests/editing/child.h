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

// Runs `body` in a forked child (tests/support/unprivileged.h).
inline std::string in_child(const std::function<std::string()> &body) { return tbtest::in_child(body); }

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
