#!/usr/bin/env bash
# Comparison of two 1 GiB files against cmp -l and a memcmp pass; entropy
# profile of a 1 GiB file against ent on its first 16 MiB.
set -euo pipefail
build=$1
bench="$build/bench/analysis/analysis_bench"
tmp=$(mktemp -d /tmp/tbhex-bench-analysis-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
"$bench" make-pair "$tmp/a.bin" "$tmp/b.bin"
head -c $((16 << 20)) "$tmp/a.bin" > "$tmp/sample.bin"
cat "$tmp/a.bin" "$tmp/b.bin" "$tmp/sample.bin" > /dev/null  # into the page cache
"$bench" compare "$tmp/a.bin" "$tmp/b.bin"
echo
"$bench" entropy "$tmp/a.bin" "$tmp/sample.bin"
