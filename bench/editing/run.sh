#!/usr/bin/env bash
# Edited views and saving on a 1 GiB random file with 1000 staged edits,
# against cp followed by sync of the copy.
set -euo pipefail
build=$(cd "$1" && pwd)
runs=${RUNS:-5}
tmp=$(mktemp -d /tmp/tbhex-bench-editing-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
head -c $((1 << 30)) /dev/urandom > "$tmp/1g.bin"
cat "$tmp/1g.bin" > /dev/null  # into the page cache
sync

now() { date +%s.%N; }
cp_times=()
for ((i = 0; i < runs; i++)); do
  rm -f "$tmp/cp.bin"
  t0=$(now)
  cp "$tmp/1g.bin" "$tmp/cp.bin"
  sync "$tmp/cp.bin"
  t1=$(now)
  cp_times+=("$(echo "$t1 - $t0" | bc -l)")
done
rm -f "$tmp/cp.bin"
cp_s=$(printf '%s\n' "${cp_times[@]}" | sort -g | sed -n "$((runs / 2 + 1))p")

declare -A r
while read -r k v; do r[$k]=$v; done < <("$build/bench/editing/editing_bench" "$tmp/1g.bin" "$tmp/saved.bin" "$runs")

# Heap peak of one save, as heaptrack sees it, when heaptrack is installed.
heap_peak=n/a
if command -v heaptrack >/dev/null && command -v heaptrack_print >/dev/null; then
  (cd "$tmp" && heaptrack -o "$tmp/ht" "$build/bench/editing/editing_bench" "$tmp/1g.bin" "$tmp/saved.bin" 1 >/dev/null 2>&1) || true
  ht=$(ls "$tmp"/ht*.zst "$tmp"/ht*.gz 2>/dev/null | head -1 || true)
  if [ -n "$ht" ]; then
    heap_peak=$(heaptrack_print "$ht" 2>/dev/null | sed -n 's/^peak heap memory consumption: *//p' | head -1)
  fi
fi

save_s=${r[save_s]}
bytes=${r[save_bytes]}
mib=$((1 << 20))
awk -v page="${r[page_first_s]}" -v size="${r[file_size_s]}" -v save="$save_s" -v cps="$cp_s" \
    -v bytes="$bytes" -v mib="$mib" -v base="${r[anon_base_kib]}" -v peak="${r[anon_peak_kib]}" \
    -v heap="$heap_peak" -v runs="$runs" 'BEGIN {
  printf "%-44s %12s %10s %s\n", "what (1 GiB, 1000 edits; median of " runs ")", "seconds", "ratio", "target"
  printf "%-44s %12.6f %10s %s\n", "first tb_page after the last staging", page, "", "< 0.001 s"
  printf "%-44s %12.6f %10s %s\n", "tb_file_size after the last staging", size, "", "< 0.000050 s"
  printf "%-44s %12.3f %10s %s\n", "cp + sync of the copy", cps, "", ""
  printf "%-44s %12.3f %10.2f %s\n", "tb_save to another path (throughput vs cp)", save, cps / save, ">= 0.70"
  printf "  tb_save throughput %.0f MiB/s, cp + sync %.0f MiB/s\n", bytes / save / mib, 1073741824 / cps / mib
  printf "  private (anonymous) memory during tb_save: peak %.1f MiB (before staging %.1f MiB), target < 64 MiB\n", peak / 1024, base / 1024
  printf "  heaptrack peak heap of one run: %s\n", heap
}'

# Undo (and redo) of the last of the 1000 edits, each followed by a page.
declare -A u
while read -r k v; do u[$k]=$v; done < <("$build/bench/editing/undo_bench" "$tmp/1g.bin" 101)
awk -v um="${u[undo_page_median_s]}" -v ux="${u[undo_page_max_s]}" -v rm="${u[redo_page_median_s]}" \
    -v ua="${u[undo_all_max_s]}" 'BEGIN {
  printf "%-44s %12.6f %10s %s\n", "tb_undo + tb_page after 1000 edits (median)", um, "", "< 0.001 s"
  printf "%-44s %12.6f\n", "  the slowest of 101", ux
  printf "%-44s %12.6f\n", "tb_redo + tb_page (median)", rm
  printf "%-44s %12.6f\n", "slowest undo + page taking back all 1000", ua
}'
