#include "editing/open_file_identity.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>

#include "core/state.h"

namespace {

bool same_inode(const struct stat &a, const struct stat &b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// The device and inode behind the mapping, as the kernel lists it.
bool mapped_inode(dev_t &dev, ino_t &ino) {
  if (S.map == nullptr) return false;
  std::FILE *maps = std::fopen("/proc/self/maps", "re");
  if (maps == nullptr) return false;
  bool found = false;
  char line[512];
  const auto want = reinterpret_cast<std::uintptr_t>(S.map);
  while (!found && std::fgets(line, sizeof line, maps) != nullptr) {
    std::uintptr_t start = 0, end = 0;
    unsigned major_no = 0, minor_no = 0;
    unsigned long long inode = 0;
    if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x %llu", &start, &end, &major_no, &minor_no, &inode) ==
            5 &&
        start == want) {
      dev = makedev(major_no, minor_no);
      ino = static_cast<ino_t>(inode);
      found = true;
    }
  }
  std::fclose(maps);
  return found;
}

}  // namespace

bool tq_is_open_file(const struct stat &st) {
  dev_t dev;
  ino_t ino;
  // On the mapping's own file system the listed inode settles it: the file now
  // at the opened path may be another one that has replaced it. A stacking file
  // system (overlayfs) lists the inode beneath it, so there only the path tells.
  if (mapped_inode(dev, ino) && dev == st.st_dev) return ino == st.st_ino;
  struct stat at_path {};
  return S.path != nullptr && stat(S.path, &at_path) == 0 && same_inode(at_path, st);
}

UniqueFd tq_reopen_mapped_file() {
  dev_t dev;
  ino_t ino;
  if (S.path == nullptr || !mapped_inode(dev, ino)) return UniqueFd();
  UniqueFd fd(open(S.path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  struct stat st {};
  if (!fd || fstat(fd.get(), &st) != 0 || st.st_dev != dev || st.st_ino != ino || !S_ISREG(st.st_mode) ||
      st.st_size < S.map_len)
    return UniqueFd();
  return fd;
}

void tq_guard_mapping_tail(std::int64_t file_size) {
  if (S.map == nullptr || file_size >= S.map_len) return;
  const std::int64_t page = sysconf(_SC_PAGESIZE);
  std::int64_t keep = file_size < 0 ? 0 : (file_size + page - 1) / page * page;
  if (keep >= S.map_len) return;
  int prot = S.is_rw ? (PROT_READ | PROT_WRITE) : PROT_READ;
  // MAP_FIXED swaps the pages atomically; a failure leaves the old pages.
  mmap(const_cast<unsigned char *>(S.map) + keep, static_cast<std::size_t>(S.map_len - keep), prot,
       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
}
