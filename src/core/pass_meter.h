// How far a whole-file pass has got: every pass calls reached() once per
// stretch it is done with (holes skipped unread count as done), so that this
// is the one place where a pass's progress is known and where a pass can be
// told to stop between two stretches.
#pragma once

#include <cstdint>

// The failure a pass reports when reached() told it to stop.
inline constexpr int kPassStopped = -2;

class PassMeter {
 public:
  explicit PassMeter(std::int64_t total) : total_(total) {}

  // `done` of the pass's `total` bytes are behind it. False when the pass
  // must stop here.
  bool reached(std::int64_t done) {
    done_ = done;
    return true;
  }

  std::int64_t total() const { return total_; }
  std::int64_t done() const { return done_; }

 private:
  std::int64_t total_;
  std::int64_t done_ = 0;
};
