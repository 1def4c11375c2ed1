#!/usr/bin/env bash
# Comparison of two files with 2000 differences, on the three kinds of page
# cache (bench/files/kinds.sh), at 1 GiB (and 8 GiB with TBHEX_BENCH_SIZES="1 8":
# two 8 GiB files at a time at most), against cmp -l and the two floors
# (memcmp over fresh mappings, memcmp over two reused 512 KiB pread buffers);
# medians of alternating runs. Then the entropy profile against ent.
# usage: bench/analysis/run.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../files/kinds.sh"
bench="$build/bench/analysis/analysis_bench"
# TBHEX_BENCH_BEFORE=OTHER_BUILD adds that build's engine to every round.
before=${TBHEX_BENCH_BEFORE:+$TBHEX_BENCH_BEFORE/bench/analysis/analysis_bench}
tmp=$(mktemp -d "${TBHEX_BENCH_DIR:-/tmp}/tbhex-bench-analysis-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
echo "file system: $(file_system "$tmp"); medians of $bench_rounds rounds, each running every command once in turn"

for gib in $bench_sizes; do
  bytes=$((gib << 30))
  for kind in $bench_kinds; do
    a="$tmp/$kind-${gib}g-a.bin" b="$tmp/$kind-${gib}g-b.bin"
    make_file "$kind" "$bytes" "$a"
    make_file "$kind" "$bytes" "$b" "$a" 2000
    echo
    echo "== $gib GiB, $kind: $(kind_ok "$kind" "$a" || true) / $(kind_ok "$kind" "$b" || true)"
    cmds=(engine "$bench compare-engine 1 $a $b"
      cmp "$files_bin time cmp -l $a $b"
      map "$bench compare-floor 1 $a $b map"
      pread "$bench compare-floor 1 $a $b pread")
    [ -n "$before" ] && cmds+=(before "$before compare-engine 1 $a $b")
    alternate "$bench_rounds" "ensure_file $kind $bytes $a; ensure_file $kind $bytes $b $a 2000" "${cmds[@]}"
    fl=$(fastest "${med[map]}" "${med[pread]}")
    printf '%-34s %8s %10s %8s %9s %8s\n' case engine "cmp -l" "vs cmp" floor "e/floor"
    printf '%-34s %8.4f %10.4f %7sx %9.4f %8s   (floors: map %.4f, pread %.4f; %s)\n' \
      "open + compare + every field" "${med[engine]}" "${med[cmp]}" "$(ratio "${med[cmp]}" "${med[engine]}")" \
      "$fl" "$(ratio "${med[engine]}" "$fl")" "${med[map]}" "${med[pread]}" "${info[engine]}"
    if [ -n "$before" ]; then
      printf '  %-32s %8.4f %10s %7sx\n' "build $TBHEX_BENCH_BEFORE" "${med[before]}" "" "$(ratio "${med[cmp]}" "${med[before]}")"
    fi
    rm -f "$b"
    # The entropy profile of the same file: 16 MiB sampled.
    cmds=(engine "$bench entropy-engine 1 $a"
      map "$bench entropy-floor 1 $a map"
      pread "$bench entropy-floor 1 $a pread")
    alternate "$bench_rounds" "ensure_file $kind $bytes $a" "${cmds[@]}"
    fl=$(fastest "${med[map]}" "${med[pread]}")
    printf '%-34s %8.4f %10s %8s %9.4f %8s   (floors: map %.4f, pread %.4f)\n' \
      "open + entropy profile" "${med[engine]}" "" "" "$fl" "$(ratio "${med[engine]}" "$fl")" "${med[map]}" "${med[pread]}"
    rm -f "$a"
  done
done
echo
echo "targets: engine/floor <= 1.1 on every kind; >= 1.8x cmp -l on small, >= 4x on the others"

echo
a="$tmp/entropy-1g.bin"
make_file large $((1 << 30)) "$a"
head -c $((16 << 20)) "$a" > "$tmp/sample.bin"
"$bench" entropy "$a" "$tmp/sample.bin"

"$here/align.sh" "$build"
