// Whole-file passes read stretch by stretch with pread: helpers that shrink
// the stretches so that a small file crosses many seams, and a file in memory
// (with holes where wanted) to run them over.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/stretch_reader.h"

namespace tbtest {

inline const char *method_name(ReadMethod m) {
  switch (m) {
    case ReadMethod::automatic: return "automatic";
    case ReadMethod::map: return "map";
  }
  return "?";
}

// Sets the process-wide tuning for the scope, then puts the old one back.
class TuningScope {
 public:
  explicit TuningScope(const ReadTuning &t) : saved_(tq_read_tuning()) { tq_read_tuning() = t; }
  TuningScope(const TuningScope &) = delete;
  TuningScope &operator=(const TuningScope &) = delete;
  ~TuningScope() { tq_read_tuning() = saved_; }

 private:
  ReadTuning saved_;
};

// Stretches small enough for a few KiB to cross many seams, `chunk` bytes a
// pread; holes from `min_hole` bytes on are skipped, and the extents asked
// about are at least a chunk long.
inline ReadTuning small_tuning(ReadMethod method, std::int64_t chunk, std::int64_t min_hole = 4096) {
  ReadTuning t;
  t.method = method;
  t.chunk = chunk;
  t.min_hole = min_hole;
  t.min_extent = chunk;
  t.save_buffer = chunk;
  return t;
}

// A file with no name (memfd), its descriptor and a private mapping of it,
// as the engine holds an open file.
class MemFile {
 public:
  explicit MemFile(const std::vector<unsigned char> &bytes) : len_(static_cast<std::int64_t>(bytes.size())) {
    fd_ = memfd_create("tbhex-test", MFD_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("memfd_create failed");
    std::size_t done = 0;
    while (done < bytes.size()) {
      ssize_t w = write(fd_, bytes.data() + done, bytes.size() - done);
      if (w <= 0) throw std::runtime_error("write failed");
      done += static_cast<std::size_t>(w);
    }
    if (len_ > 0) {
      void *m = mmap(nullptr, bytes.size(), PROT_READ, MAP_PRIVATE, fd_, 0);
      if (m == MAP_FAILED) throw std::runtime_error("mmap failed");
      map_ = static_cast<const unsigned char *>(m);
    }
  }
  MemFile(const MemFile &) = delete;
  MemFile &operator=(const MemFile &) = delete;
  ~MemFile() {
    if (map_ != nullptr) munmap(const_cast<unsigned char *>(map_), static_cast<std::size_t>(len_));
    close(fd_);
  }
  int fd() const { return fd_; }
  // Makes bytes [from, to) a hole (page-aligned ends); they must be zeros
  // already, so that the bytes stay the same.
  void punch(std::int64_t from, std::int64_t to) {
    if (fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, from, to - from) != 0)
      throw std::runtime_error("fallocate failed");
  }
  const unsigned char *map() const { return map_; }
  std::int64_t len() const { return len_; }

 private:
  int fd_ = -1;
  const unsigned char *map_ = nullptr;
  std::int64_t len_ = 0;
};

}  // namespace tbtest
