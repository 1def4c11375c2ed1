#!/usr/bin/env bash
# Search on the three kinds of page cache (bench/files/kinds.sh), at 1 GiB (and
# 8 GiB with TBHEX_BENCH_SIZES="1 8"), against ripgrep and the two floors (a
# pass over a fresh private mapping, a pass through a reused 512 KiB pread
# buffer); medians of alternating runs. Then the long-pattern worst case and
# the cost per match of a common byte.
# usage: bench/search/run.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../files/kinds.sh"
bench="$build/bench/search/search_bench"
# TBHEX_BENCH_BEFORE=OTHER_BUILD adds that build's engine to every round.
before=${TBHEX_BENCH_BEFORE:+$TBHEX_BENCH_BEFORE/bench/search/search_bench}
with_before() {  # with_before ARGS...: an extra "before" command in the rounds
  [ -n "$before" ] && printf '%s\0%s\0' before "$before $*"
  return 0
}
before_row() {
  [ -n "$before" ] && printf '  %-26s %8.4f %18s %8sx\n' "build $TBHEX_BENCH_BEFORE" "${med[before]}" "" "$(ratio "$1" "${med[before]}")"
  return 0
}
tmp=$(mktemp -d "${TBHEX_BENCH_DIR:-/tmp}/tbhex-bench-search-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
echo "file system: $(file_system "$tmp"); medians of $bench_rounds rounds, each running every command once in turn"
echo "other work on the machine makes single runs noisy: compare within a table, not across tables"

needle=QzXvKpWmRtYbNcLdHgFs  # 20 letters the files do not hold

for gib in $bench_sizes; do
  bytes=$((gib << 30))
  for kind in $bench_kinds; do
    f="$tmp/$kind-${gib}g.bin"
    make_file "$kind" "$bytes" "$f"
    echo
    echo "== $gib GiB, $kind: $(kind_ok "$kind" "$f" || true)"
    check="ensure_file $kind $bytes $f"
    printf '%-28s %8s %18s %9s %9s %8s %8s\n' case engine peer "vs peer" "floor" "e/floor" matches

    mapfile -d '' extra < <(with_before engine 1 "$f" ascii "$needle")
    alternate "$bench_rounds" "$check" \
      engine "$bench engine 1 $f ascii $needle" \
      rg "$files_bin time rg -c -a -F $needle $f" \
      map "$bench floor 1 $f" \
      pread "$bench pread-floor 1 $f" "${extra[@]}"
    fl=$(fastest "${med[map]}" "${med[pread]}")
    printf '%-28s %8.4f %18s %8sx %9.4f %8s %8s   (floors: map %.4f, pread %.4f)\n' "absent 20-byte text" \
      "${med[engine]}" "rg -F ${med[rg]}" "$(ratio "${med[rg]}" "${med[engine]}")" "$fl" \
      "$(ratio "${med[engine]}" "$fl")" "$(echo "${info[engine]}" | awk '{print $4}')" "${med[map]}" "${med[pread]}"
    before_row "${med[rg]}"

    mapfile -d '' extra < <(with_before engine 1 "$f" hex "'DE AD ?? ?? BE EF'")
    alternate "$bench_rounds" "$check" \
      engine "$bench engine 1 $f hex 'DE AD ?? ?? BE EF'" \
      rg "$files_bin time rg -c -a '(?s-u)\\xDE\\xAD..\\xBE\\xEF' $f" "${extra[@]}"
    printf '%-28s %8.4f %18s %8sx %9.4f %8s %8s\n' "hex DE AD ?? ?? BE EF" \
      "${med[engine]}" "rg ${med[rg]}" "$(ratio "${med[rg]}" "${med[engine]}")" "$fl" \
      "$(ratio "${med[engine]}" "$fl")" "$(echo "${info[engine]}" | awk '{print $4}')"
    before_row "${med[rg]}"

    mapfile -d '' extra < <(with_before engine 1 "$f" hex 41)
    alternate "$bench_rounds" "$check" \
      engine "$bench engine 1 $f hex 41" \
      rg "$files_bin time rg --count-matches -a -F A $f" \
      cmap "$bench count-floor 1 $f 41 map" \
      cpread "$bench count-floor 1 $f 41 pread" "${extra[@]}"
    cfl=$(fastest "${med[cmap]}" "${med[cpread]}")
    printf '%-28s %8.4f %18s %8sx %9.4f %8s %8s   (counting floors: map %.4f, pread %.4f)\n' "common byte 41" \
      "${med[engine]}" "rg --count ${med[rg]}" "$(ratio "${med[rg]}" "${med[engine]}")" "$cfl" \
      "$(ratio "${med[engine]}" "$cfl")" "$(echo "${info[engine]}" | awk '{print $4}')" "${med[cmap]}" "${med[cpread]}"
    before_row "${med[rg]}"
    rm -f "$f"
  done
done

echo
echo "targets: absent text and hex >= 1.3x rg on small, >= 0.95x on the others, engine/floor <= 1.1;"
echo "         common byte engine/floor <= 1.3 and >= 2x rg --count-matches"

# Sparse files: the holes are skipped, not read. 4 GiB with 64 data extents of
# 1 MiB spread over it, and 64 GiB with one data extent of 1 MiB in its middle.
sparse_file() {  # sparse_file PATH GIB EXTENTS
  rm -f "$1"
  truncate -s "$2G" "$1"
  local i gap=$((($2 << 10) / $3))
  for ((i = 0; i < $3; i++)); do
    dd if=/dev/urandom of="$1" bs=1M count=1 seek=$((i * gap + gap / 2)) conv=notrunc status=none
  done
}
echo
printf '%-36s %8s %10s %9s %s\n' "sparse file" engine "rg -c -a -F" "vs rg" target
for spec in "4 64 2x faster than rg" "64 1 under 0.5 s"; do
  read -r gib extents target <<< "$spec"
  f="$tmp/sparse-${gib}g.bin"
  sparse_file "$f" "$gib" "$extents"
  rounds=$bench_rounds
  [ "$gib" -gt 4 ] && rounds=3  # rg reads all 64 GiB each time
  alternate "$rounds" ":" \
    engine "$bench engine 1 $f ascii $needle" \
    rg "$files_bin time rg -c -a -F $needle $f"
  printf '%-36s %8.4f %10.4f %8sx  %s\n' "$gib GiB, $extents data extent(s) of 1 MiB" "${med[engine]}" "${med[rg]}" \
    "$(ratio "${med[rg]}" "${med[engine]}")" "$target"
  rm -f "$f"
done

# The worst case for a plain scan, and the cost per match as the table fills.
zeros="$tmp/zeros-256m.bin"
head -c $((256 << 20)) /dev/zero > "$zeros"
long_hex="$(printf '00%.0s' $(seq 4095))01"
echo
echo "4095 bytes 00 then 01, in 256 MiB of zero bytes (target: under 1 s)"
echo "  engine $("$bench" engine 3 "$zeros" hex "$long_hex" | awk '{print $1}') s," \
  "glibc memmem $("$bench" memmem 3 "$zeros" "$long_hex" | awk '{print $1}') s"
rm -f "$zeros"

random="$tmp/large-1g.bin"
make_file large $((1 << 30)) "$random"
printf '\n%s\n%-12s %8s %12s %10s\n' "common byte 41 in the last X bytes of a 1 GiB large-folio file; target: ns/match flat" \
  X seconds matches "ns/match"
for x in $((1 << 20)) $((8 << 20)) $((64 << 20)) $((256 << 20)) $((1 << 30)); do
  out=$("$bench" engine "$bench_rounds" "$random" hex 41 $(((1 << 30) - x)))
  awk -v x="$x" -v t="${out%% *}" -v n="${out##* }" 'BEGIN { printf "%-12s %8.4f %12d %10.2f\n", x / 1048576 " MiB", t, n, t * 1e9 / n }'
done
