#!/usr/bin/env bash
# A short tour of the tbhex tool on FILE or on a generated sample file: the
# summary, the first rows, a search for the file's first four bytes, the data
# inspector, a copy as a C array, the entropy profile, and a dump read back.
#   scripts/demo.sh BUILD_DIR [FILE]
set -euo pipefail
build=${1:?usage: scripts/demo.sh BUILD_DIR [FILE]}
file=${2:-}
tbhex=$build/bin/tbhex
[ -x "$tbhex" ] || { echo "demo: $tbhex is missing; build first" >&2; exit 1; }

scratch=$(mktemp -d -t tbhex-demo-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
if [ -z "$file" ]; then
  file=$scratch/sample.bin
  {
    printf 'tbhex sample file\n\x00\x01\x02\x03 "quoted" and \\backslash\\\n'
    head -c 4096 /dev/urandom
    head -c 64 /dev/zero
    printf 'DEADBEEF tail marker\n'
  } > "$file"
fi

bold='' plain=''
if [ -t 1 ] && [ -z "${NO_COLOR:-}" ]; then bold=$'\033[1m' plain=$'\033[0m'; fi
say() { printf '\n%s$ %s%s\n' "$bold" "$*" "$plain"; }
step() { say "tbhex $*"; "$tbhex" "$@" || true; }

step info "$file"
step page "$file" -n 8
# A search that finds something: the file's own first four bytes.
first=$("$tbhex" page --format hex -l 4 "$file")
if [ -n "$first" ]; then step search "$file" --hex "$first" --context; fi
step inspect "$file" 0
step page "$file" -l 24 --format c
step entropy "$file"
say "tbhex page FILE | tbhex patch --out copy.bin && cmp FILE copy.bin"
"$tbhex" page "$file" | "$tbhex" patch --out "$scratch/copy.bin" && cmp "$file" "$scratch/copy.bin" && echo "identical"
echo
echo "The tool is $tbhex; put it on PATH with: cmake --install $build --prefix ~/.local"
