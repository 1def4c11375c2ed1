#!/usr/bin/env bash
# A short tour of the tbhex tool: summary, first page, a search and the entropy
# profile, on FILE or on a generated sample file.
#   scripts/demo.sh BUILD_DIR [FILE]
set -euo pipefail
build=${1:?usage: scripts/demo.sh BUILD_DIR [FILE]}
file=${2:-}
tbhex=$build/bin/tbhex
[ -x "$tbhex" ] || { echo "demo: $tbhex is missing; build first" >&2; exit 1; }

if [ -z "$file" ]; then
  file=$(mktemp -t tbhex-sample-XXXXXX.bin)
  trap 'rm -f "$file"' EXIT
  {
    printf 'tbhex sample file\n\x00\x01\x02\x03 "quoted" and \\backslash\\\n'
    head -c 4096 /dev/urandom
    printf 'DEADBEEF tail marker\n'
  } > "$file"
fi

bold='' plain=''
if [ -t 1 ] && [ -z "${NO_COLOR+x}" ]; then bold=$'\033[1m' plain=$'\033[0m'; fi
step() { printf '\n%s$ tbhex %s%s\n' "$bold" "$*" "$plain"; "$tbhex" "$@"; }

step info "$file"
step page "$file" -n 8
step search "$file" --text DEADBEEF --context
step entropy "$file"
