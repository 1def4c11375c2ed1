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

# Colour against none on 64 MiB of the same bytes (a tone change at nearly
# every byte, the worst case), and against the plain rows without their SSSE3
# path (-c 15 takes the scalar rows).
head -c $((64 << 20)) "$file" > "$tmp/64m.bin"
median_of() {  # median_of COMMAND...: median of 3 runs of seconds COMMAND
  local r=()
  for _ in 1 2 3; do r+=("$(seconds "$@")"); done
  printf '%s\n' "${r[@]}" | sort -n | sed -n 2p
}
plain=$(median_of "$tbhex" page -v --color=never "$tmp/64m.bin")
scalar=$(median_of "$tbhex" page -v --color=never -c 15 "$tmp/64m.bin")
coloured=$(median_of "$tbhex" page -v --color=always "$tmp/64m.bin")
printf 'tbhex page -v, 64 MiB random to a pipe: plain %.3f s, plain without SSSE3 rows (-c 15) %.3f s, --color=always %.3f s (%.1fx plain)\n' \
  "$plain" "$scalar" "$coloured" "$(awk -v a="$coloured" -v b="$plain" 'BEGIN { print a / b }')"

# patch builds a new file as the dump streams in: a dump of two rows, the
# second at 1 GiB, and xxd -s 4G of a 4 GiB + 64 byte sparse file. Peak
# resident memory of the tool (GNU time), and the blocks the result holds.
rss_of() {  # rss_of INPUT ARGS...: peak KiB of tbhex ARGS < INPUT
  local input=$1; shift
  /usr/bin/time -f '%M' "$tbhex" "$@" < "$input" 2>&1 >/dev/null | tail -n 1
}
printf '00000000: 4142  AB\n40000000: 4344  CD\n' > "$tmp/far.dump"
far_kib=$(rss_of "$tmp/far.dump" patch --out "$tmp/far.bin")
truncate -s $((4 << 30)) "$tmp/sparse.bin" && head -c 64 /dev/urandom >> "$tmp/sparse.bin"
xxd -s $((4 << 30)) "$tmp/sparse.bin" > "$tmp/4g.dump"
g_kib=$(rss_of "$tmp/4g.dump" patch --out "$tmp/4g.bin")
printf 'tbhex patch --out, dump of 2 rows ending at 1 GiB: peak RSS %d KiB, result %s bytes in %s KiB of blocks\n' \
  "$far_kib" "$(stat -c %s "$tmp/far.bin")" "$(( $(stat -c %b "$tmp/far.bin") / 2 ))"
printf 'tbhex patch --out, xxd -s 4G of a 4 GiB + 64 B file: peak RSS %d KiB, result %s bytes in %s KiB of blocks\n' \
  "$g_kib" "$(stat -c %s "$tmp/4g.bin")" "$(( $(stat -c %b "$tmp/4g.bin") / 2 ))"

# strings against GNU strings on the 64 MiB file.
printf 'tbhex strings, 64 MiB random: %.3f s; GNU strings: %.3f s\n' \
  "$(median_of "$tbhex" strings "$tmp/64m.bin")" "$(median_of strings "$tmp/64m.bin")"
