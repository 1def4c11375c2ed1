#include "core/mapped_file.h"

#include <fcntl.h>
#include <sys/mman.h>

#include <cerrno>
#include <cstddef>

MapFailure tq_open_mapped(const char *path, bool writable, MappedFile &file, bool refuse_directory) {
  file = MappedFile{};
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return {MapFailure::kOpen, errno};
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return {MapFailure::kStat, errno};
  const bool directory = S_ISDIR(st.st_mode);
  if (directory && refuse_directory) return {MapFailure::kDirectory, EISDIR, true};
  Mapping map;
  if (st.st_size > 0) {
    const int prot = writable ? (PROT_READ | PROT_WRITE) : PROT_READ;
    // Nothing is ever written through the mapping, so no page is ever copied:
    // MAP_NORESERVE keeps the kernel from refusing a writable mapping of a
    // file larger than memory and swap for want of room for such copies.
    void *addr = mmap(nullptr, static_cast<std::size_t>(st.st_size), prot, MAP_PRIVATE | MAP_NORESERVE, fd.get(), 0);
    if (addr == MAP_FAILED) return {MapFailure::kMap, errno, directory};
    map = Mapping(addr, st.st_size);
  }
  file.fd = std::move(fd);
  file.st = st;
  file.map = std::move(map);
  return {};
}
