#!/usr/bin/env bash
# The aligned comparison: two files of TBHEX_BENCH_ALIGN_GIB GiB (4 by default)
# that differ by 100 random inserts, deletes and replaces of 1 byte to 64 KiB,
# both in the page cache (read again before each run). tb_align's time, peak
# anonymous memory and share of the unchanged bytes copied (median of 3 runs),
# then the tool's patch file against xdelta3 and bsdiff, each under timeout
# and ulimit -v; the peers again on a pair of TBHEX_BENCH_ALIGN_PEER_MIB MiB
# (128 by default), where bsdiff (which takes no file of 2 GiB or more and
# needs about 17 times its input) can finish.
# usage: bench/analysis/align.sh BUILD_DIR
set -euo pipefail
build=$1
gib=${TBHEX_BENCH_ALIGN_GIB:-4}
peer_mib=${TBHEX_BENCH_ALIGN_PEER_MIB:-128}
bench="$build/bench/analysis/align_bench"
files_bin="$build/bench/files/bench_files"
tool="$build/bin/tbhex"
tmp=$(mktemp -d "${TBHEX_BENCH_DIR:-${TMPDIR:-/tmp}}/tbhex-bench-align-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
a="$tmp/a.bin" b="$tmp/b.bin"
# Every tool gets the same address space: half of this machine's memory.
limit_kib=$(( $(awk '/MemTotal/ {print $2}' /proc/meminfo) / 2 ))

cached() { cat "$a" "$b" > /dev/null; echo "$("$files_bin" check "$a" | awk '{print $2}')/$("$files_bin" check "$b" | awk '{print $2}')"; }

# peer NAME OK OUT CMD...: seconds, peak resident memory and output size, or
# how it failed; OK is the highest exit status of a success (tbhex diff exits
# 1 when the files differ).
peer() {
  local name=$1 ok=$2 out=$3; shift 3
  local log="$tmp/${name%% *}.time" status=0
  cached > /dev/null
  ( ulimit -v "$limit_kib"; exec /usr/bin/time -f '%e %M' -o "$log" timeout 300 "$@" ) > /dev/null 2> "$tmp/${name%% *}.err" || status=$?
  if [ "$status" -le "$ok" ] && [ -s "$log" ]; then
    read -r secs kib < <(tail -1 "$log")
    printf '  %-28s %8s s %8d MiB %14d bytes\n' "$name" "$secs" $((kib / 1024)) "$(stat -c %s "$out")"
  else
    printf '  %-28s failed (status %d): %s\n' "$name" "$status" "$(tail -c 160 "$tmp/${name%% *}.err" | tr '\n' ' ')"
  fi
  rm -f "$out"
}

peers() {
  printf '  %-28s %10s %12s %20s   (ulimit -v %d MiB, timeout 300 s)\n' "patch of A into B" time "peak RSS" size \
    $((limit_kib / 1024))
  peer "tbhex diff --align --patch" 1 "$tmp/p.tbhex" "$tool" diff --align "$a" "$b" --patch "$tmp/p.tbhex"
  peer "xdelta3 -e -s A B OUT" 0 "$tmp/p.xd3" xdelta3 -e -f -s "$a" "$b" "$tmp/p.xd3"
  peer "bsdiff A B OUT" 0 "$tmp/p.bsdiff" bsdiff "$a" "$b" "$tmp/p.bsdiff"
}

kept=$("$bench" make-pair $((gib << 30)) 100 65536 1 "$a" "$b")
echo "aligned comparison: two $gib GiB files, 100 edits of 1 B to 64 KiB, $kept bytes unchanged;" \
  "file system $(findmnt -n -o FSTYPE -T "$tmp")"
runs=()
for _ in 1 2 3; do
  resident=$(cached)
  runs+=("$("$bench" align "$a" "$b" "$kept") resident $resident")
done
printf '%s\n' "${runs[@]}" | sort -k2 -g | sed -n 2p | awk '{
  printf "  tb_align: %s s (target <= 10), peak anonymous memory %s MiB (target <= 1024), copied %.3f %% of the unchanged bytes (target >= 99.9); in the page cache before the run: %s\n", $2, $4, 100 * $6, $9
  printf "  %s\n", $7 }'
peers
rm -f "$a" "$b"

kept=$("$bench" make-pair $((peer_mib << 20)) 100 65536 1 "$a" "$b")
echo
echo "the same edits on two $peer_mib MiB files ($kept bytes unchanged):"
peers
