#!/usr/bin/env bash
# The library's ABI against the ABI of the last release, kept in abi/.
#   abi.sh dump LIB          write abi/libtbhex-VERSION.abi (VERSION from LIB's
#                            file name) from LIB, which must carry -g
#   abi.sh check LIB [HEADERS]  compare LIB with the newest abi/*.abi: exit 0
#                            when nothing was removed or changed (additions
#                            pass), else abidiff's report and a non-zero exit.
#                            HEADERS: the public headers LIB was built with
#                            (default include/)
# Only the types of the public headers count; locations are kept as file
# names, so the baseline does not depend on where the tree was built.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cmd=${1:-} lib=${2:-}
[ -n "$cmd" ] && [ -f "$lib" ] || { sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

case "$cmd" in
  dump)
    version=$(basename "$(readlink -f "$lib")" | sed -n 's/^libtbhex\.so\.\([0-9]*\.[0-9]*\.[0-9]*\)$/\1/p')
    [ -n "$version" ] || { echo "abi.sh: $lib is not named libtbhex.so.X.Y.Z" >&2; exit 2; }
    out=$root/abi/libtbhex-$version.abi
    abidw --headers-dir "$root/include" --drop-private-types --no-corpus-path --no-comp-dir-path \
      --short-locs --out-file "$out" "$lib"
    echo "$out"
    ;;
  check)
    headers=${3:-$root/include}
    baseline=$(find "$root/abi" -name 'libtbhex-*.abi' | sort -V | tail -n 1)
    [ -n "$baseline" ] || { echo "abi.sh: no baseline in abi/" >&2; exit 2; }
    status=0
    report=$(abidiff --no-added-syms --headers-dir2 "$headers" "$baseline" "$lib") || status=$?
    if [ "$status" -ne 0 ]; then
      echo "abi.sh: $(basename "$lib") breaks the ABI of $(basename "$baseline" .abi) (abidiff exit $status):" >&2
      echo "$report" >&2
      exit 1
    fi
    echo "abi.sh: $(basename "$(readlink -f "$lib")") keeps the ABI of $(basename "$baseline" .abi)"
    ;;
  *)
    sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//' >&2
    exit 2
    ;;
esac
