#pragma once

#include <cstdint>

// Shannon entropy of bytes[0..length) in bits per byte; length >= 1.
double tq_entropy_of(const unsigned char *bytes, std::int64_t length);
