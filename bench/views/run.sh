#!/usr/bin/env bash
# Page rendering against xxd; open plus summary of 64 MiB and 1 GiB files.
set -euo pipefail
build=$1
tmp=$(mktemp -d /tmp/tbhex-bench-views-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
head -c $((64 << 20)) /dev/urandom > "$tmp/64m.bin"
head -c $((1 << 30)) /dev/urandom > "$tmp/1g.bin"
cat "$tmp/64m.bin" "$tmp/1g.bin" > /dev/null  # into the page cache
"$build/bench/views/views_bench" "$tmp/64m.bin" "$tmp/1g.bin"
