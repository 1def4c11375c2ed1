#!/usr/bin/env bash
# The aligned comparison: two files of TBHEX_BENCH_ALIGN_GIB GiB (4 by default)
# that differ by 100 random inserts, deletes and replaces of 1 byte to 64 KiB,
# both in the page cache. tb_align's time, peak anonymous memory and share of
# the unchanged bytes copied (medians of 3 runs), then the tool's patch file
# against xdelta3 and bsdiff, each under timeout and ulimit -v.
# usage: bench/analysis/align.sh BUILD_DIR
set -euo pipefail
build=$1
gib=${TBHEX_BENCH_ALIGN_GIB:-4}
bench="$build/bench/analysis/align_bench"
tool="$build/bin/tbhex"
tmp=$(mktemp -d "${TBHEX_BENCH_DIR:-${TMPDIR:-/tmp}}/tbhex-bench-align-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
a="$tmp/a.bin" b="$tmp/b.bin"
kept=$("$bench" make-pair $((gib << 30)) 100 65536 1 "$a" "$b")
cat "$a" "$b" > /dev/null
echo "aligned comparison: two $gib GiB files, 100 edits of 1 B to 64 KiB, $kept bytes unchanged;" \
  "file system $(findmnt -n -o FSTYPE -T "$tmp")"

runs=()
for _ in 1 2 3; do runs+=("$("$bench" align "$a" "$b" "$kept")"); done
printf '%s\n' "${runs[@]}" | sort -k2 -g | sed -n 2p | awk '{
  printf "tb_align: %s s (target <= 10), peak anonymous memory %s MiB (target <= 1024), copied %.3f %% of the unchanged bytes (target >= 99.9)\n", $2, $4, 100 * $6
  printf "  %s\n", $7 }'

# peer NAME LIMIT_KIB OK OUT CMD...: seconds, peak resident memory and output
# size, or how it failed; OK is the highest exit status of a success (tbhex
# diff exits 1 when the files differ).
peer() {
  local name=$1 limit=$2 ok=$3 out=$4; shift 4
  local log="$tmp/${name%% *}.time" status=0
  ( ulimit -v "$limit"; exec /usr/bin/time -f '%e %M' -o "$log" timeout 300 "$@" ) > /dev/null 2> "$tmp/${name%% *}.err" || status=$?
  if [ "$status" -le "$ok" ] && [ -s "$log" ]; then
    read -r secs kib < <(tail -1 "$log")
    printf '%-28s %8s s %8d MiB %14d bytes\n' "$name" "$secs" $((kib / 1024)) "$(stat -c %s "$out")"
  else
    printf '%-28s failed (status %d under ulimit -v %d MiB, timeout 300 s): %s\n' "$name" "$status" $((limit / 1024)) \
      "$(tail -c 200 "$tmp/${name%% *}.err" | tr '\n' ' ')"
  fi
  rm -f "$out"
}
printf '%-28s %10s %12s %20s\n' "patch of A into B" time "peak RSS" size
peer "tbhex diff --align --patch" $((4 << 20)) 1 "$tmp/p.tbhex" "$tool" diff --align "$a" "$b" --patch "$tmp/p.tbhex"
peer "xdelta3 -e -s A B OUT" $((4 << 20)) 0 "$tmp/p.xd3" xdelta3 -e -f -s "$a" "$b" "$tmp/p.xd3"
# bsdiff needs about 17 times its input; it gets what this machine can give.
mem_kib=$(awk '/MemTotal/ {print $2}' /proc/meminfo)
peer "bsdiff A B OUT" $((mem_kib / 2)) 0 "$tmp/p.bsdiff" bsdiff "$a" "$b" "$tmp/p.bsdiff"
