// The per-thread error channel.
#pragma once

#include <cstddef>

inline constexpr std::size_t kErrorCapacity = 1024;

// Replaces the calling thread's message (printf rules, cut to 1023 characters).
void tq_err(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Empties the calling thread's message.
void tq_err_clear();
