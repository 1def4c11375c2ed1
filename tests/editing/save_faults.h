// Failing one system call of a save: the save route makes its calls through
// the table in src/core/save_calls.h, and SaveFaults puts a counting wrapper
// in front of every entry, the hook before each named step of a route among
// them (the call "step", made in the step it names). Armed with N and an
// errno, the Nth call from then on fails with that errno (a close still
// closes, as Linux does); or it kills the process there. It allocates nothing
// while armed, so that it can sit under an allocation walk.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "core/save_calls.h"

namespace edtest {

class SaveFaults {
 public:
  SaveFaults() {
    tq_save_calls = SaveCalls{
        [](const char *p, int f, mode_t m) { return fail("open") ? -1 : tq_real_save_calls.open(p, f, m); },
        [](int d, const char *p, int f, mode_t m) { return fail("openat") ? -1 : tq_real_save_calls.openat(d, p, f, m); },
        [](int fd) {
          int r = tq_real_save_calls.close(fd);
          return fail("close") ? -1 : r;
        },
        [](int fd, struct stat *st) { return fail("fstat") ? -1 : tq_real_save_calls.fstat(fd, st); },
        [](int d, const char *p, struct stat *st, int f) {
          return fail("fstatat") ? -1 : tq_real_save_calls.fstatat(d, p, st, f);
        },
        [](int fd, off_t o, int w) -> off_t { return fail("lseek") ? -1 : tq_real_save_calls.lseek(fd, o, w); },
        [](int d, const char *p, char *b, size_t n) -> ssize_t {
          return fail("readlinkat") ? -1 : tq_real_save_calls.readlinkat(d, p, b, n);
        },
        [](int fd, int cmd, int arg) { return fail("fcntl") ? -1 : tq_real_save_calls.fcntl(fd, cmd, arg); },
        [](int fd, int cmd, struct flock *l) { return fail("lock") ? -1 : tq_real_save_calls.lock(fd, cmd, l); },
        [](int fd, uid_t u, gid_t g) { return fail("fchown") ? -1 : tq_real_save_calls.fchown(fd, u, g); },
        [](int fd, mode_t m) { return fail("fchmod") ? -1 : tq_real_save_calls.fchmod(fd, m); },
        [](int fd, const char *n, const void *v, size_t size, int f) {
          return fail("fsetxattr") ? -1 : tq_real_save_calls.fsetxattr(fd, n, v, size, f);
        },
        [](int fd, const void *b, size_t n) -> ssize_t { return fail("write") ? -1 : tq_real_save_calls.write(fd, b, n); },
        [](int fd, const void *b, size_t n, off_t o) -> ssize_t {
          return fail("pwrite") ? -1 : tq_real_save_calls.pwrite(fd, b, n, o);
        },
        [](int fd, void *b, size_t n, off_t o) -> ssize_t { return fail("pread") ? -1 : tq_real_save_calls.pread(fd, b, n, o); },
        [](int fd, off_t n) { return fail("ftruncate") ? -1 : tq_real_save_calls.ftruncate(fd, n); },
        [](int fd, int m, off_t o, off_t n) { return fail("fallocate") ? -1 : tq_real_save_calls.fallocate(fd, m, o, n); },
        [](int fd, off64_t o, off64_t n, unsigned f) {
          return fail("sync_file_range") ? -1 : tq_real_save_calls.sync_file_range(fd, o, n, f);
        },
        [](int fd) { return fail("fsync") ? -1 : tq_real_save_calls.fsync(fd); },
        [](int fd, const char *a, int td, const char *b, int f) {
          return fail("linkat") ? -1 : tq_real_save_calls.linkat(fd, a, td, b, f);
        },
        [](int fd, const char *a, int td, const char *b) {
          return fail("renameat") ? -1 : tq_real_save_calls.renameat(fd, a, td, b);
        },
        [](int d, const char *p, int f) { return fail("unlinkat") ? -1 : tq_real_save_calls.unlinkat(d, p, f); },
        [](int d, const char *p, mode_t m) { return fail("mkdirat") ? -1 : tq_real_save_calls.mkdirat(d, p, m); },
        [](const char *p, const char *n, void *v, size_t size) -> ssize_t {
          return fail("getxattr") ? -1 : tq_real_save_calls.getxattr(p, n, v, size);
        },
        [](const char *p, char *l, size_t size) -> ssize_t {
          return fail("listxattr") ? -1 : tq_real_save_calls.listxattr(p, l, size);
        },
        [](const char *name) {
          state().step = name;
          return fail("step") ? errno : 0;
        },
    };
    disarm();
  }
  SaveFaults(const SaveFaults &) = delete;
  SaveFaults &operator=(const SaveFaults &) = delete;
  ~SaveFaults() { tq_save_calls = tq_real_save_calls; }

  // The `n`th call from now (1 for the next) fails with `err`; 0 fails none.
  void arm(long n, int err) {
    state().calls = 0;
    state().fail_at = n;
    state().fail_name = nullptr;
    state().then_name = nullptr;
    state().err = err;
    state().failed = "";
    state().failed_step = "";
    state().step = "";
    state().recorded = 0;
    state().kill = false;
  }
  // The `n`th call from now (1 for the next) kills the process (SIGKILL).
  void kill_at(long n) {
    arm(n, 0);
    state().kill = true;
  }
  // The first call named `name` from now fails with `err`.
  void arm_first(const char *name, int err) {
    arm(0, err);
    state().fail_name = name;
  }
  // And after it, the first call named `name` fails with `err` as well.
  void then_first(const char *name, int err) {
    state().then_name = name;
    state().then_err = err;
  }
  // Whether the second failure is still to come.
  bool then_pending() const { return state().then_name != nullptr; }
  void disarm() { arm(0, 0); }
  // Calls made since arming, and the name of the one that failed ("" for none).
  long calls() const { return state().calls; }
  std::string failed() const { return state().failed; }
  // The step of the save that the failed call belongs to ("" before the first).
  std::string failed_step() const { return state().failed_step; }
  // The names of the calls made since arming, in order (the first 256).
  std::vector<std::string> sequence() const {
    return std::vector<std::string>(state().names, state().names + state().recorded);
  }
  // The step each of those calls was made in ("" before the first).
  std::vector<std::string> steps() const {
    return std::vector<std::string>(state().steps, state().steps + state().recorded);
  }

 private:
  struct State {
    long calls = 0, fail_at = 0;
    int err = 0;
    const char *failed = "";
    const char *failed_step = "";
    const char *step = "";  // the step running
    bool kill = false;
    const char *fail_name = nullptr;
    const char *then_name = nullptr;  // a second failure, after the first
    int then_err = 0;
    const char *names[256];
    const char *steps[256];
    int recorded = 0;
  };
  static State &state() {
    static State s;
    return s;
  }
  static bool fail(const char *name) {
    State &s = state();
    if (s.recorded < 256) {
      s.steps[s.recorded] = s.step;
      s.names[s.recorded++] = name;
    }
    ++s.calls;
    if (s.fail_name == nullptr && s.fail_at == 0 && s.then_name != nullptr && std::strcmp(name, s.then_name) == 0) {
      s.then_name = nullptr;
      errno = s.then_err;
      return true;
    }
    if (s.fail_name != nullptr ? std::strcmp(name, s.fail_name) != 0 : s.calls != s.fail_at) return false;
    if (s.kill) raise(SIGKILL);
    s.fail_name = nullptr;
    s.fail_at = 0;
    s.failed = name;
    s.failed_step = s.step;
    errno = s.err;
    return true;
  }
};

}  // namespace edtest
