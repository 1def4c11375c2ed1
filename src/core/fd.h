// Owners for file descriptors and read-only mappings.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(const UniqueFd &) = delete;
  UniqueFd &operator=(const UniqueFd &) = delete;
  UniqueFd(UniqueFd &&other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd &operator=(UniqueFd &&other) noexcept {
    if (this != &other) reset(std::exchange(other.fd_, -1));
    return *this;
  }
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() { return std::exchange(fd_, -1); }
  // Closes the descriptor now; errno is preserved so that a caller can still
  // report the failure that made it give up.
  void reset(int fd = -1) {
    if (fd_ >= 0) {
      int saved = errno;
      ::close(fd_);
      errno = saved;
    }
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

class Mapping {
 public:
  Mapping() = default;
  Mapping(void *addr, std::int64_t len) : addr_(addr), len_(len) {}
  Mapping(const Mapping &) = delete;
  Mapping &operator=(const Mapping &) = delete;
  Mapping(Mapping &&other) noexcept
      : addr_(std::exchange(other.addr_, nullptr)), len_(std::exchange(other.len_, 0)) {}
  Mapping &operator=(Mapping &&other) noexcept {
    if (this != &other) {
      reset();
      addr_ = std::exchange(other.addr_, nullptr);
      len_ = std::exchange(other.len_, 0);
    }
    return *this;
  }
  ~Mapping() { reset(); }

  const unsigned char *data() const { return static_cast<const unsigned char *>(addr_); }
  std::int64_t size() const { return len_; }
  // Hands the pages to the caller, who unmaps them.
  void *release() {
    len_ = 0;
    return std::exchange(addr_, nullptr);
  }
  void reset() {
    if (addr_ != nullptr) ::munmap(addr_, static_cast<std::size_t>(len_));
    addr_ = nullptr;
    len_ = 0;
  }

 private:
  void *addr_ = nullptr;
  std::int64_t len_ = 0;
};
