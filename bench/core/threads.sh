#!/usr/bin/env bash
# Resident cost of 64 idle threads in a host linked at build time with the
# library, against the same host without it, and the cost of the fstat that
# checks the open file before its mapped bytes are read (medians of several runs).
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

tmp=$(mktemp -d /tmp/tbhex-bench-core-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
head -c $((64 << 20)) /dev/urandom > "$tmp/64m.bin"
declare -A f
for key in fstat_ns page1_ns page1000_ns; do f[$key]=; done
for ((i = 0; i < runs; i++)); do
  while read -r k v; do f[$k]+="$v "; done < <("$build/bench/core/fstat_cost" "$tmp/64m.bin")
done
med() { tr ' ' '\n' <<<"$1" | sed '/^$/d' | median; }
awk -v fs="$(med "${f[fstat_ns]}")" -v p1="$(med "${f[page1_ns]}")" -v p1000="$(med "${f[page1000_ns]}")" 'BEGIN {
  printf "%-52s %10s %s\n", "the fstat check (64 MiB file)", "ns", "share"
  printf "%-52s %10.1f\n", "fstat on an open descriptor", fs
  printf "%-52s %10.1f %5.1f%%\n", "tb_page, 1 row (raw), check included", p1, 100 * fs / p1
  printf "%-52s %10.1f %5.2f%%\n", "tb_page, 1000 rows, check included", p1000, 100 * fs / p1000
}'
