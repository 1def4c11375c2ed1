// How far a whole-file pass has got: every pass calls reached() once per
// stretch it is done with (holes skipped unread count as done), so that this
// is the one place where a pass's progress is known and where a pass can be
// told to stop between two stretches.
#pragma once

#include <atomic>
#include <cstdint>

// The failure a pass reports when reached() told it to stop.
inline constexpr int kPassStopped = -2;

// What a handle's passes share with other threads and signal handlers:
// tbf_cancel sets `cancel`, tbf_progress reads `done` and `total`. Plain
// lock-free atomics, so that both may be called from a signal handler.
struct PassSignals {
  std::atomic<std::int32_t> cancel{0};  // a cancel that no pass has consumed yet
  std::atomic<std::int64_t> done{0};    // of the running (or last) pass
  std::atomic<std::int64_t> total{0};
};
static_assert(std::atomic<std::int32_t>::is_always_lock_free && std::atomic<std::int64_t>::is_always_lock_free);

// Consumes a pending cancel: true when there was one.
inline bool tq_take_cancel(PassSignals &s) {
  return s.cancel.load(std::memory_order_relaxed) != 0 && s.cancel.exchange(0, std::memory_order_acq_rel) != 0;
}

class PassMeter {
 public:
  // With `signals`, the pass publishes its progress there and stops at the
  // first reached() after a cancel; a pass calls reached(0) before it reads
  // anything, so that a cancel made before it started stops it too.
  explicit PassMeter(std::int64_t total, PassSignals *signals = nullptr) : total_(total), signals_(signals) {
    if (signals_ != nullptr) {
      signals_->done.store(0, std::memory_order_relaxed);
      signals_->total.store(total, std::memory_order_relaxed);
    }
  }

  // `done` of the pass's `total` bytes are behind it. False when the pass
  // must stop here.
  bool reached(std::int64_t done) {
    done += carried_;
    done_ = done;
    if (signals_ == nullptr) return true;
    signals_->done.store(done, std::memory_order_relaxed);
    return !tq_take_cancel(*signals_);
  }

  // For a pass made of several ranges each counted from 0: the bytes of the
  // ranges already done, added to what reached() hears from the next.
  void carry(std::int64_t done) { carried_ = done; }

  std::int64_t total() const { return total_; }
  std::int64_t done() const { return done_; }

 private:
  std::int64_t total_;
  std::int64_t done_ = 0;
  std::int64_t carried_ = 0;
  PassSignals *signals_;
};
