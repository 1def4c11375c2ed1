/*
 * Creates a file under a random hidden name and owns its descriptor and path until it is closed,
 * kept or removed. An emptied path means there is nothing left to unlink, which is how keep()
 * disarms the destructor.
 */
#include "editing/temp_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <ctime>

#include "core/save_calls.h"

namespace {

constexpr int kAttempts = 32;

std::uint64_t random_tag() {
  std::uint64_t tag = 0;
  if (getrandom(&tag, sizeof tag, GRND_NONBLOCK) == static_cast<ssize_t>(sizeof tag)) return tag;
  // Without entropy the name is still unique enough; O_EXCL keeps it safe.
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // Makes two calls within the same clock tick give different tags.
  static std::uint64_t counter = 0;
  return (static_cast<std::uint64_t>(ts.tv_nsec) << 20) ^ static_cast<std::uint64_t>(ts.tv_sec) ^
         (static_cast<std::uint64_t>(getpid()) << 40) ^ ++counter * 0x9E3779B97F4A7C15ull;
}

}  // namespace

bool TempFile::create(const std::string &dir, unsigned mode) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    char name[32];
    std::snprintf(name, sizeof name, "/.tbhex-%016llx", static_cast<unsigned long long>(random_tag()));
    std::string path = dir + name;
    int fd = tq_retry_eintr(
        [&] { return s_save_calls.open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); });
    if (fd >= 0) {
      fd_.reset(fd);
      path_ = std::move(path);
      return true;
    }
    // Only a name collision is worth another try; other errors end the loop at once. After the
    // last attempt errno is still EEXIST.
    if (errno != EEXIST) return false;
  }
  return false;
}

bool TempFile::close() {
  // Released before closing, so a later remove() cannot close the same number twice, even when
  // this close fails.
  int fd = fd_.release();
  return fd < 0 || s_save_calls.close(fd) == 0;
}

void TempFile::remove() {
  // Keeps the errno of the failure that led to the cleanup from being overwritten by close or
  // unlink.
  int saved = errno;
  if (int fd = fd_.release(); fd >= 0) s_save_calls.close(fd);
  if (!path_.empty()) {
    s_save_calls.unlink(path_.c_str());
    path_.clear();
  }
  errno = saved;
}
