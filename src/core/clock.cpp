/*
 * Reads the monotonic clock in milliseconds, for intervals, not dates.
 */
#include <ctime>

#include "tbhex.h"

extern "C" int64_t tq_now_millis(void) noexcept {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}
