#!/usr/bin/env bash
# A 64 MiB file read whole from Python through the binding, against
# open().read() and an mmap slice of it; and indexed byte by byte, f[i]
# against m[i] of an mmap.
set -euo pipefail
build=$(cd "$1" && pwd)
source=$(cd "$(dirname "$0")/../.." && pwd)
runs=${RUNS:-5}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tbhex-bench-python-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
head -c $((64 << 20)) /dev/urandom > "$tmp/64m.bin"

declare -A p
while read -r k v; do p[$k]=$v; done < <(TBHEX_LIB="$build/libtbhex.so" PYTHONPATH="$source/bindings/python" \
  /usr/bin/python3 "$source/bench/core/python_read.py" "$tmp/64m.bin" "$runs")
awk -v o="${p[open_read_s]}" -v m="${p[mmap_slice_s]}" -v t="${p[tbhex_read_s]}" -v runs="$runs" 'BEGIN {
  printf "%-52s %10s %s\n", "Python, whole 64 MiB file (median of " runs ")", "seconds", "vs open().read()"
  printf "%-52s %10.4f\n", "open(path, \"rb\").read()", o
  printf "%-52s %10.4f %.2fx\n", "mmap slice", m, m / o
  printf "%-52s %10.4f %.2fx\n", "tbhex.File(path).read() (open included)", t, t / o
}'
awk -v m="${p[mmap_index_s]}" -v t="${p[tbhex_index_s]}" -v n="${p[index_count]}" -v runs="$runs" 'BEGIN {
  printf "%-52s %10s %s\n", "Python, f[i] for each i of " n " bytes (median of " runs ")", "ns/byte", "vs mmap"
  printf "%-52s %10.1f\n", "mmap m[i]", m / n * 1e9
  printf "%-52s %10.1f %.2fx\n", "tbhex.File f[i]", t / n * 1e9, t / m
}'
