// A fast 64-bit checksum of a byte stream fed in pieces of any size, for the
// rollback file: it tells a rollback file that a crash or a disk left whole
// from one that it did not, and a target that holds the new content from one
// that does not. Not a defence against anyone who writes such a file on
// purpose (the rollback file's owner, link count and lock are checked for
// that); four independent lanes keep it near memory speed.
#pragma once

#include <cstdint>
#include <cstring>

class Checksum {
 public:
  void add(const unsigned char *p, std::int64_t n) {
    total_ += static_cast<std::uint64_t>(n);
    if (fill_ > 0) {
      while (n > 0 && fill_ < kBlock) {
        pending_[fill_++] = *p++;
        --n;
      }
      if (fill_ < kBlock) return;
      block(pending_);
      fill_ = 0;
    }
    for (; n >= kBlock; n -= kBlock, p += kBlock) block(p);
    std::memcpy(pending_, p, static_cast<std::size_t>(n));
    fill_ = static_cast<int>(n);
  }
  // `n` zero bytes, as a hole reads.
  void add_zeros(std::int64_t n) {
    static const unsigned char zeros[4096] = {};
    for (; n > 0; n -= static_cast<std::int64_t>(sizeof zeros))
      add(zeros, n < static_cast<std::int64_t>(sizeof zeros) ? n : static_cast<std::int64_t>(sizeof zeros));
  }
  std::uint64_t value() const {
    std::uint64_t h = total_ * kPrime1;
    for (std::uint64_t lane : lane_) h = mix(h ^ mix(lane));
    for (int i = 0; i < fill_; ++i) h = mix(h ^ (pending_[i] * kPrime2 + static_cast<std::uint64_t>(i)));
    return mix(h);
  }

 private:
  static constexpr int kBlock = 32;
  static constexpr std::uint64_t kPrime1 = 0x9E3779B185EBCA87ull;
  static constexpr std::uint64_t kPrime2 = 0xC2B2AE3D27D4EB4Full;
  static std::uint64_t mix(std::uint64_t h) {
    h ^= h >> 33;
    h *= kPrime2;
    h ^= h >> 29;
    h *= kPrime1;
    return h ^ (h >> 32);
  }
  void block(const unsigned char *p) {
    for (int i = 0; i < 4; ++i) {
      std::uint64_t w;
      std::memcpy(&w, p + 8 * i, 8);
      lane_[i] = ((lane_[i] + w * kPrime2) << 31 | (lane_[i] + w * kPrime2) >> 33) * kPrime1;
    }
  }
  std::uint64_t lane_[4] = {1, 2, 3, 4};
  std::uint64_t total_ = 0;
  unsigned char pending_[kBlock];
  int fill_ = 0;
};
