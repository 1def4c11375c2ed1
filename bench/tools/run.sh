#!/usr/bin/env bash
# The tool's whole-file dump of a 4 GiB random file against xxd, both writing
# to a pipe read by cat: elapsed time (median of 3 for tbhex, one xxd run,
# which takes minutes) and the peak anonymous memory of the tbhex process.
# usage: bench/tools/run.sh BUILD_DIR [SIZE_MIB]
set -euo pipefail
build=$1
size_mib=${2:-4096}
tbhex=$build/bin/tbhex
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tbhex-bench-tools-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
file=$tmp/random.bin
head -c $((size_mib << 20)) /dev/urandom > "$file"
cat "$file" > /dev/null  # into the page cache

seconds() {  # seconds COMMAND...: elapsed time of COMMAND | cat > /dev/null
  local start end
  start=$(date +%s.%N)
  "$@" | cat > /dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

# Peak RssAnon (KiB) of one tbhex run, sampled every 20 ms: the mapped file's
# pages are page cache, not the tool's own memory.
peak_anon() {
  "$tbhex" page -v --color=never "$file" > >(cat > /dev/null) &
  local pid=$! peak=0 kib
  while kill -0 "$pid" 2>/dev/null; do
    kib=$(awk '/^RssAnon:/ {print $2}' "/proc/$pid/status" 2>/dev/null || echo 0)
    [ -n "$kib" ] && [ "$kib" -gt "$peak" ] && peak=$kib
    sleep 0.02
  done
  wait "$pid" || true
  echo "$peak"
}

runs=()
for _ in 1 2 3; do runs+=("$(seconds "$tbhex" page -v --color=never "$file")"); done
median=$(printf '%s\n' "${runs[@]}" | sort -n | sed -n 2p)
xxd_s=$(seconds xxd "$file")
anon=$(peak_anon)
printf 'tbhex page -v --color=never, %d MiB random file to a pipe: %.2f s (runs: %s)\n' "$size_mib" "$median" "${runs[*]}"
printf 'xxd, same file to a pipe: %.2f s\n' "$xxd_s"
printf 'speed-up: %.1fx (target >= 10x)\n' "$(awk -v a="$xxd_s" -v b="$median" 'BEGIN { print a / b }')"
printf 'tbhex peak anonymous memory: %d KiB\n' "$anon"
