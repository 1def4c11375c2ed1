#!/usr/bin/env bash
# The handle API: a million one-byte edits through one handle (then a page,
# an undo and a save), the time from tbf_cancel to the cancelled search's
# return, and the handle layer's cost on a page.
set -euo pipefail
build=$(cd "$1" && pwd)
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tbhex-bench-handles-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
head -c $((64 << 20)) /dev/urandom > "$tmp/64m.bin"
head -c $((1 << 30)) /dev/urandom > "$tmp/1g.bin"
cat "$tmp/64m.bin" "$tmp/1g.bin" > /dev/null  # into the page cache

declare -A r
while read -r k v; do r[$k]=$v; done < <("$build/bench/core/handle_bench" "$tmp/64m.bin" "$tmp/1g.bin" "$tmp/saved.bin")
printf '%-60s %s\n' "1000000 one-byte edits staged through a handle (64 MiB file)" \
  "${r[stage_s]} s (${r[stage_us_per_edit]} us per edit)"
printf '%-60s %s\n' "resident memory per staged edit" "${r[resident_per_edit]} bytes"
printf '%-60s %s\n' "first 64-row page after them (target < 1 ms)" "${r[first_page_ms]} ms"
printf '%-60s %s\n' "64-row pages anywhere after them, median / max" "${r[page_ms_median]} / ${r[page_ms_max]} ms"
printf '%-60s %s\n' "one undo, then a page" "${r[undo_ms]} ms, ${r[page_after_undo_ms]} ms"
printf '%-60s %s\n' "save of the edited file to another path" "${r[save_s]} s"
printf '%-60s %s\n' "tbf_cancel to the 1 GiB search's return, median / max (${r[cancel_runs]} runs)" \
  "${r[cancel_ms_median]} / ${r[cancel_ms_max]} ms"
printf '%-60s %s\n' "4-row page: tb_page / tbf_page" "${r[tb_page_ns]} / ${r[tbf_page_ns]} ns"
