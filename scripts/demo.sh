#!/usr/bin/env bash
# Runs the host program on FILE, or on a generated sample file.
set -euo pipefail
build=$1; shift
file=${1:-}
if [ -z "$file" ]; then
  file=$(mktemp -t tbhex-sample-XXXXXX.bin)
  trap 'rm -f "$file"' EXIT
  {
    printf 'tbhex sample file\n\x00\x01\x02\x03 "quoted" and \\backslash\\\n'
    head -c 4096 /dev/urandom
    printf 'DEADBEEF tail marker\n'
  } > "$file"
fi
"$build/bin/tbhex" "$file"
