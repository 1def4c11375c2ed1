#include "editing/save_plan.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "editing/save_calls.h"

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

}  // namespace

SavePlan tq_plan_save(const char *target) {
  SavePlan plan;
  plan.file = target;
  // A name ending in a slash can only be a directory; the open reports it.
  if (plan.file.empty() || plan.file.back() == '/') return plan;
  for (int hop = 0;; ++hop) {
    if (hop == kMaxLinkHops) return plan;
    if (s_save_calls.lstat(plan.file.c_str(), &plan.st) != 0) {
      if (errno != ENOENT) return plan;
      plan.dir = dir_of(plan.file);
      plan.kind = SavePlan::kReplace;
      return plan;
    }
    if (!S_ISLNK(plan.st.st_mode)) break;
    if (!follow_link(plan.file)) return plan;
    if (plan.file.back() == '/') return plan;
  }
  plan.exists = true;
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
