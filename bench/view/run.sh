#!/usr/bin/env bash
# tbhex view: keypress-to-redraw times on a 64 GiB sparse file (no data is written).
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d /tmp/tbhex-bench-view-XXXXXX)
trap 'rm -rf "$tmp"' EXIT
"$build/bench/view/view_bench" "$tmp"
