#!/usr/bin/env bash
# Runs fuzz targets built with libFuzzer (./dev fuzz builds them first).
#   run.sh BUILD_DIR [TARGET|all] [SECONDS]
# Every target named runs for SECONDS (default 60), all of them in parallel,
# from its corpus in tests/fuzz/corpus/TARGET; inputs it finds go to
# BUILD_DIR/fuzz/TARGET/new, crashes to BUILD_DIR/fuzz/TARGET/, its log to
# BUILD_DIR/fuzz/TARGET/log. Prints each target's last figures at the end.
set -euo pipefail
build=$1 which=${2:-all} seconds=${3:-60}
here=$(cd "$(dirname "$0")" && pwd)
all=(hex_parse search journal compare utf16)
declare -A max_len=([hex_parse]=16384 [search]=12000 [journal]=4096 [compare]=8192 [utf16]=4096)
if [ "$which" = all ]; then targets=("${all[@]}"); else targets=("$which"); fi
for t in "${targets[@]}"; do
  [ -n "${max_len[$t]:-}" ] || { echo "unknown fuzz target: $t (${all[*]})" >&2; exit 2; }
done

# The journal target saves files: on a memory file system the syncs cost nothing.
scratch_root=${TMPDIR:-/tmp}
[ -w /dev/shm ] && scratch_root=/dev/shm
scratch=$(mktemp -d "$scratch_root/tbhex-fuzz-XXXXXX")
trap 'rm -rf "$scratch"' EXIT

pids=()
for t in "${targets[@]}"; do
  out=$build/fuzz/$t
  mkdir -p "$out/new"
  echo "fuzz: $t for ${seconds}s, log in $out/log" >&2
  TMPDIR=$scratch ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -max_len="${max_len[$t]}" -print_final_stats=1 \
      -artifact_prefix="$out/" "$out/new" "$here/corpus/$t" >"$out/log" 2>&1 &
  pids+=($!)
done
status=0
for i in "${!pids[@]}"; do
  wait "${pids[$i]}" || status=1
done
for t in "${targets[@]}"; do
  log=$build/fuzz/$t/log
  last=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  execs=$(grep -E '^stat::average_exec_per_sec' "$log" | awk '{print $2}' || true)
  crashes=$(ls "$build/fuzz/$t" | grep -cE '^(crash|leak|timeout|oom)-' || true)
  echo "$t: ${last:-no progress line} | exec/s ${execs:-?} | artifacts $crashes"
done
exit $status
