#!/usr/bin/env bash
# Resident cost of 64 idle threads in a host linked at build time with the
# library, against the same host without it (medians of several runs).
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${RUNS:-7}
median() { sort -g | sed -n "$((runs / 2 + 1))p"; }
per_thread() {  # per_thread PROGRAM: median resident KiB per idle thread
  for ((i = 0; i < runs; i++)); do "$1" | awk '{print $8}'; done | median
}
with=$(per_thread "$build/bench/core/idle_threads")
without=$(per_thread "$build/bench/core/idle_threads_plain")
awk -v w="$with" -v wo="$without" 'BEGIN {
  printf "%-52s %10s\n", "resident memory per idle thread (64 threads)", "KiB"
  printf "%-52s %10.1f\n", "host linked with libtbhex", w
  printf "%-52s %10.1f\n", "same host without the library", wo
  printf "%-52s %10.1f\n", "difference", w - wo
}'
