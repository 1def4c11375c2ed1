// The AVX2 candidate filter, defined in scan_avx2.cpp (the one file compiled
// with AVX2 enabled) and called by the scan only where the processor has it.
#pragma once

#include <cstdint>

#include "search/scan.h"
#include "search/scan_plan.h"

// Handles candidates from p on and returns the first one it did not handle
// (past n - len when it finished).
std::int64_t tq_filter_avx2(const ScanPlan &plan, const unsigned char *hay, std::int64_t n, std::int64_t p,
                            ScanSink &sink);

// For a countable plan: adds the matches at candidates p..n - len to the
// sink's total without storing them, and returns n - len + 1.
std::int64_t tq_count_avx2(const ScanPlan &plan, const unsigned char *hay, std::int64_t n, std::int64_t p,
                           ScanSink &sink);
