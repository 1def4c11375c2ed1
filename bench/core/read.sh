#!/usr/bin/env bash
# tb_read of a 1 GiB file in 1 MiB calls against memcpy from a mapping of it.
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${RUNS:-5}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tbhex-bench-core-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
head -c $((1 << 30)) /dev/urandom > "$tmp/1g.bin"
cat "$tmp/1g.bin" > /dev/null  # into the page cache

declare -A r
while read -r k v; do r[$k]=$v; done < <("$build/bench/core/read_bench" "$tmp/1g.bin" "$runs")
awk -v rc="${r[read_cold_s]}" -v mc="${r[memcpy_cold_s]}" -v rw="${r[read_warm_s]}" \
    -v mw="${r[memcpy_warm_s]}" -v re="${r[read_edited_s]}" -v runs="$runs" 'BEGIN {
  gib = 1073741824 / 1e9
  printf "%-52s %10s %10s %s\n", "whole 1 GiB in 1 MiB calls (median of " runs ")", "seconds", "GB/s", "vs memcpy (target <= 1.20)"
  printf "%-52s %10.4f %10.2f\n", "memcpy from a fresh mapping (faults included)", mc, gib / mc
  printf "%-52s %10.4f %10.2f %.2fx\n", "tb_open + tb_read, fresh mapping", rc, gib / rc, rc / mc
  printf "%-52s %10.4f %10.2f\n", "memcpy again over the faulted-in mapping", mw, gib / mw
  printf "%-52s %10.4f %10.2f %.2fx\n", "tb_read again over the faulted-in mapping", rw, gib / rw, rw / mw
  printf "%-52s %10.4f %10.2f %.2fx\n", "tb_read with 1000 edits staged (warm)", re, gib / re, re / mw
}'
