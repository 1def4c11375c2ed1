#!/usr/bin/env bash
# Saving a file with 1000 staged edits to another path, on the three kinds of
# page cache (bench/files/kinds.sh), at 1 GiB (and 8 GiB with
# TBHEX_BENCH_SIZES="1 8"), against cp + sync of the same file and the floor
# (pread 1 MiB + write + writeback every 32 MiB + fsync); medians of
# alternating runs, with the save's peak resident memory. Then the edited
# view and the logical size after the edits.
# TBHEX_BENCH_BEFORE=OTHER_BUILD adds that build's engine to every round.
# usage: bench/editing/run.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../files/kinds.sh"
bench="$build/bench/editing/editing_bench"
before=${TBHEX_BENCH_BEFORE:+$TBHEX_BENCH_BEFORE/bench/editing/editing_bench}
tmp=$(mktemp -d "${TBHEX_BENCH_DIR:-/tmp}/tbhex-bench-editing-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
echo "file system: $(file_system "$tmp"); medians of $bench_rounds rounds, each running every command once in turn"

for gib in $bench_sizes; do
  bytes=$((gib << 30))
  for kind in $bench_kinds; do
    f="$tmp/$kind-${gib}g.bin" out="$tmp/out.bin"
    make_file "$kind" "$bytes" "$f"
    sync
    echo
    echo "== $gib GiB, $kind: $(kind_ok "$kind" "$f" || true)"
    cmds=(engine "$bench save-once $f $out; rm -f $out"
      cp "$files_bin time sh -c 'cp $f $out && sync $out'; rm -f $out"
      floor "$bench copy-floor $f $out; rm -f $out")
    [ -n "$before" ] && cmds+=(before "$before save-once $f $out; rm -f $out")
    alternate "$bench_rounds" "ensure_file $kind $bytes $f" "${cmds[@]}"
    peak=$(echo "${info[engine]}" | awk '{print $4}')
    printf '%-34s %8s %8s %8s %8s %10s\n' case engine "cp+sync" "vs cp" floor "peak RSS"
    printf '%-34s %8.3f %8.3f %7sx %8.3f %7.1f MiB   (%s)\n' "tb_save, 1000 edits, another path" \
      "${med[engine]}" "${med[cp]}" "$(ratio "${med[cp]}" "${med[engine]}")" "${med[floor]}" \
      "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')" "${info[engine]}"
    if [ -n "$before" ]; then
      printf '%-34s %8.3f %8s %7sx %8s %7.1f MiB\n' "  the same, build $TBHEX_BENCH_BEFORE" "${med[before]}" "" \
        "$(ratio "${med[cp]}" "${med[before]}")" "" "$(echo "${info[before]}" | awk '{print $4 / 1024}')"
    fi
    rm -f "$f"
  done
done
echo
echo "targets: >= 1.2x cp + sync at 1 GiB, no slower at 8 GiB, on every kind; peak RSS under 16 MiB"

# Saves of huge files: a byte of a 64 GiB sparse file saved in place, an
# insertion at 0 of a 1 GiB sparse file (the rename route), and each route's
# peak resident memory at TBHEX_BENCH_HUGE_GIB GiB (8 by default) and on a
# 64 GiB sparse file.
huge="$build/bench/editing/huge_save_bench"
huge_gib=${TBHEX_BENCH_HUGE_GIB:-8}
echo
read -r t before after < <("$huge" sparse-byte "$tmp/sparse.bin" 64); rm -f "$tmp"/sparse.bin*
printf 'one byte of a hole of a 64 GiB sparse file saved in place: %.4f s, du %s KiB -> %s KiB (target < 0.050 s, du + <= 4 KiB)\n' \
  "$t" "$before" "$after"
read -r t before after route < <("$huge" sparse-insert "$tmp/sparse.bin" 1); rm -f "$tmp"/sparse.bin*
printf '16 bytes inserted at 0 of a 1 GiB sparse file, 3 data extents of 1 MiB (%s route): %.3f s, du %s KiB -> %s KiB (target <= %s KiB)\n' \
  "$route" "$t" "$before" "$after" $((before + 4 + 6 * 4))
printf '%-52s %10s %12s %12s\n' "peak resident memory of each route" seconds "VmHWM KiB" "growth KiB"
for route_case in "rename $huge_gib" "inplace-overwrite $huge_gib" "inplace-shift $huge_gib" "descriptor $huge_gib" \
            "rename 64 sparse" "inplace-overwrite 64 sparse"; do
  set -- $route_case
  read -r t rss peak growth < <("$huge" route "$1" "$tmp/huge.bin" "$2" ${3:-}); rm -f "$tmp"/huge.bin*
  printf '%-52s %10.3f %12s %12s\n' "  $1, $2 GiB${3:+ $3}" "$t" "$peak" "$growth"
done
echo "  (rename: 1000 spread edits to another path; inplace-overwrite: 1000 overwrites; inplace-shift:"
echo "   3 bytes inserted in the middle of a hard-linked file; descriptor: into a FIFO, whose size check fails)"
echo "targets: growth under 32 MiB on every route and size"

# The edited view and the logical size (1 GiB, 1000 edits).
f="$tmp/view-1g.bin"
make_file large $((1 << 30)) "$f"
declare -A r
while read -r k v; do r[$k]=$v; done < <("$bench" "$f" "$tmp/saved.bin" 3)
echo
printf 'first tb_page after the last staging: %.6f s (target < 0.001 s); tb_file_size: %.6f s (target < 0.000050 s)\n' \
  "${r[page_first_s]}" "${r[file_size_s]}"

# Undo (and redo) of the last of the 1000 edits, each followed by a page.
declare -A u
while read -r k v; do u[$k]=$v; done < <("$build/bench/editing/undo_bench" "$f" 101)
awk -v um="${u[undo_page_median_s]}" -v ux="${u[undo_page_max_s]}" -v rm="${u[redo_page_median_s]}" \
    -v ua="${u[undo_all_max_s]}" 'BEGIN {
  printf "%-44s %12.6f %10s %s\n", "tb_undo + tb_page after 1000 edits (median)", um, "", "< 0.001 s"
  printf "%-44s %12.6f\n", "  the slowest of 101", ux
  printf "%-44s %12.6f\n", "tb_redo + tb_page (median)", rm
  printf "%-44s %12.6f\n", "slowest undo + page taking back all 1000", ua
}'
