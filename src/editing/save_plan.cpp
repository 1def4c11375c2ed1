#include "editing/save_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "core/fd.h"
#include "core/save_calls.h"

namespace {

constexpr int kMaxLinkHops = 40;  // as the kernel's own limit on symbolic links

std::string dir_of(const std::string &path) {
  std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Reads the link at `path` and places its text relative to the link's directory.
bool follow_link(std::string &path) {
  std::string text(4096, '\0');
  ssize_t n = s_save_calls.readlink(path.c_str(), text.data(), text.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= text.size()) return false;
  text.resize(static_cast<std::size_t>(n));
  path = text[0] == '/' ? text : dir_of(path) + "/" + text;
  return true;
}

std::string base_of(const std::string &path) {
  std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool same_inode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// Follows the target's symbolic links one by one, as their texts read, so that
// a link stays a link and a dangling one names the file to create.
void follow_links(SavePlan &plan) {
  // A name ending in a slash can only be a directory; the open reports it.
  if (plan.file.empty() || plan.file.back() == '/') return;
  for (int hop = 0;; ++hop) {
    if (hop == kMaxLinkHops) return;
    if (s_save_calls.lstat(plan.file.c_str(), &plan.st) != 0) {
      if (errno != ENOENT) return;
      plan.dir = dir_of(plan.file);
      plan.kind = SavePlan::kReplace;
      return;
    }
    if (!S_ISLNK(plan.st.st_mode)) break;
    if (!follow_link(plan.file)) return;
    if (plan.file.back() == '/') return;
  }
  plan.exists = true;
}

}  // namespace

bool tq_same_entry(const std::string &a, const std::string &b) {
  struct stat da {}, db {};
  return base_of(a) == base_of(b) && stat(dir_of(a).c_str(), &da) == 0 && stat(dir_of(b).c_str(), &db) == 0 &&
         same_inode(da, db);
}

SavePlan tq_plan_save(const char *target) {
  SavePlan plan;
  plan.file = target;
  plan.rewrite_path = target;
  follow_links(plan);
  // What the path really opens. A path through /proc/PID/fd/N names a
  // descriptor, whose link text ("NAME (deleted)", "pipe:[...]") is no path:
  // where the links followed by their texts lead elsewhere, the target is
  // rewritten through the descriptor itself.
  UniqueFd where(tq_retry_eintr([&] { return s_save_calls.open(target, O_PATH | O_CLOEXEC, 0); }));
  struct stat real {};
  if (where && s_save_calls.fstat(where.get(), &real) == 0 && !(plan.exists && same_inode(plan.st, real))) {
    plan.kind = SavePlan::kRewrite;
    plan.exists = true;
    plan.st = real;
    plan.rewrite_path = "/proc/self/fd/" + std::to_string(where.get());
    plan.handle = std::move(where);
    return plan;
  }
  if (!plan.exists) return plan;
  if (!S_ISREG(plan.st.st_mode) || plan.st.st_nlink != 1) return plan;

  // Whether the caller may write the file is the file's own permission, not the
  // directory's: open it for writing, without truncating, as a rewrite would.
  const int probe =
      tq_retry_eintr([&] { return s_save_calls.open(plan.file.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0); });
  if (probe < 0) {
    plan.kind = SavePlan::kRefused;
    plan.refusal = errno;
    return plan;
  }
  const bool replaceable = s_save_calls.fstat(probe, &plan.st) == 0 && S_ISREG(plan.st.st_mode) && plan.st.st_nlink == 1;
  s_save_calls.close(probe);
  if (!replaceable) return plan;
  plan.dir = dir_of(plan.file);
  plan.kind = SavePlan::kReplace;
  return plan;
}
