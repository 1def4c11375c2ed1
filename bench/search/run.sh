#!/usr/bin/env bash
# Search against ripgrep, grep, glibc memmem and the floor (one pass over a
# fresh private mapping), all on the same files in the page cache.
# usage: bench/search/run.sh BUILD_DIR
set -euo pipefail
build=$1
bench="$build/bench/search/search_bench"
runs=${TBHEX_BENCH_RUNS:-7}
tmp=$(mktemp -d /tmp/tbhex-bench-search-XXXXXX)
trap 'rm -rf "$tmp"' EXIT

random="$tmp/random-1g.bin"
zeros="$tmp/zeros-256m.bin"
head -c $((1 << 30)) /dev/urandom > "$random"
head -c $((256 << 20)) /dev/zero > "$zeros"
cat "$random" "$zeros" > /dev/null  # into the page cache

# A 20-letter needle that the file does not hold.
needle=QzXvKpWmRtYbNcLdHgFs
needle_hex=$(printf %s "$needle" | xxd -p)
long_hex="$(printf '00%.0s' $(seq 4095))01"

seconds() { "$@" | awk '{print $1}'; }
found() { "$@" | cut -d' ' -f2-; }

row() {  # row WHAT SECONDS BASE TARGET: ratio is BASE / SECONDS (above 1: slower than the engine)
  awk -v w="$1" -v s="$2" -v b="$3" -v t="$4" 'BEGIN { printf "%-44s %8.4f %8.2f   %s\n", w, s, s / b, t }'
}
header() { printf '\n%s\n%-44s %8s %8s   %s\n' "$1" what seconds ratio target; }

header "1. ascii 20-byte needle absent from 1 GiB of random bytes (ratio: time / engine time)"
out=$("$bench" engine "$runs" "$random" ascii "$needle")
engine=${out%% *}
row "engine open+search ($(echo "${out#* }"))" "$engine" "$engine" ""
for cmd in "rg -c -a -F $needle" "grep -c -a -F $needle"; do
  out=$("$bench" peer "$runs" $cmd "$random")
  t=${out%% *}
  case $cmd in rg*) target="ratio >= 0.95 (engine at least as fast)";; *) target="ratio clearly > 1";; esac
  row "${cmd%% *} -c -a -F" "$t" "$engine" "$target"
done
out=$("$bench" memmem "$runs" "$random" "$needle_hex")
row "glibc memmem" "${out%% *}" "$engine" ""
out=$("$bench" floor "$runs" "$random")
floor=${out%% *}
row "floor: one pass over a fresh private mapping" "$floor" "$engine" "ratio >= 1/1.2 = 0.83"

header "2. hex DE AD ?? ?? BE EF in the same file"
out=$("$bench" engine "$runs" "$random" hex "DE AD ?? ?? BE EF")
engine=${out%% *}
row "engine open+search ($(echo "${out#* }"))" "$engine" "$engine" ""
out=$("$bench" peer "$runs" rg -c -a '(?s-u)\xDE\xAD..\xBE\xEF' "$random")
row "rg -c -a (?s-u) regex DE AD . . BE EF" "${out%% *}" "$engine" "ratio >= 0.95"
row "floor" "$floor" "$engine" ""

header "3. 4095 bytes 00 then 01, in 256 MiB of zero bytes"
out=$("$bench" engine 3 "$zeros" hex "$long_hex")
row "engine open+search ($(echo "${out#* }"))" "${out%% *}" "${out%% *}" "under 1 s"
out=$("$bench" memmem 3 "$zeros" "$long_hex")
row "glibc memmem" "${out%% *}" "$(seconds "$bench" engine 3 "$zeros" hex "$long_hex")" ""
out=$("$bench" floor 3 "$zeros")
row "floor" "${out%% *}" "${out%% *}" ""

printf '\n%s\n%-44s %8s %12s %10s\n' "4. common byte 41 (about one match in 256 bytes) in the last X bytes of the random file; target: ns/match flat" \
  "X" seconds matches "ns/match"
size=$((1 << 30))
for x in $((1 << 20)) $((8 << 20)) $((64 << 20)) $((256 << 20)) $((1 << 30)); do
  out=$("$bench" engine "$runs" "$random" hex 41 $((size - x)))
  t=${out%% *}
  total=${out##* }
  awk -v x="$x" -v t="$t" -v n="$total" 'BEGIN { printf "%-44s %8.4f %12d %10.2f\n", x / 1048576 " MiB", t, n, t * 1e9 / n }'
done
out=$("$bench" peer "$runs" rg --count-matches -a -F A "$random")
echo "rg --count-matches -a -F A, whole file: ${out%% *} s (output ${out#* output })"
