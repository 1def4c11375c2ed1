// Helpers shared by the editing tests.
#pragma once

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <fcntl.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/logical_model.h"
#include "support/temp_files.h"

namespace edtest {

using tbtest::ModelEdit;
using tbtest::ModelKind;
using tbtest::kWrite;
using tbtest::kInsert;
using tbtest::kDelete;

using tbtest::Bytes;

inline std::string hex(const Bytes &b) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (unsigned char x : b) {
    s += digits[x >> 4];
    s += digits[x & 15];
  }
  return s;
}

// Whether the kernel lists a mapped file of `dir` under the device that stat
// reports for it. Stacking file systems (overlayfs) list the file beneath, so
// there the mapped file can be told only by its path.
inline bool maps_list_the_file_device(const std::string &dir) {
  const std::string path = dir + "/.probe";
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  struct stat st {};
  bool same = false;
  void *map = MAP_FAILED;
  if (write(fd, "x", 1) == 1 && fstat(fd, &st) == 0) map = mmap(nullptr, 1, PROT_READ, MAP_PRIVATE, fd, 0);
  if (map != MAP_FAILED) {
    if (std::FILE *maps = std::fopen("/proc/self/maps", "re")) {
      char line[512];
      while (std::fgets(line, sizeof line, maps) != nullptr) {
        std::uintptr_t start = 0, end = 0;
        unsigned major_no = 0, minor_no = 0;
        if (std::sscanf(line, "%" SCNxPTR "-%" SCNxPTR " %*s %*s %x:%x", &start, &end, &major_no, &minor_no) == 4 &&
            start == reinterpret_cast<std::uintptr_t>(map))
          same = makedev(major_no, minor_no) == st.st_dev;
      }
      std::fclose(maps);
    }
    munmap(map, 1);
  }
  close(fd);
  unlink(path.c_str());
  return same;
}

}  // namespace edtest
