#!/usr/bin/env bash
# A host linked against the library of the last unversioned release (the
# v1.1.0 tag, built from the repository's history) runs against this build's
# library, whose names carry versions. Without the tag in the history (a
# shallow clone) that older library is a stand-in: the map's names defined
# without versions. And a host linked against this build's library requires
# TBHEX_1.2, so a library that has versions but not that one refuses it at
# load. (glibc only warns "no version information available" and goes on
# when the library has no versions at all, as the unversioned releases.)
#   released_host_test.sh BUILD_LIB SOURCE_DIR CC [EXTRA_C_FLAGS]
set -euo pipefail
lib=$1 source=$2 cc=$3 extra_flags=${4:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tbhex-released-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
old=$tmp/old
mkdir -p "$old/lib"

# Every name of the map as a function of no arguments, for the stand-ins.
sed -e 's#/\*.*\*/##g' -e '/\/\*/,/\*\//d' "$source/src/tbhex.map" | tr ';{}' '\n\n\n' |
  sed -n 's/^[[:space:]]*\([a-z_][a-z0-9_]*\)[[:space:]]*$/\1/p' | grep -v -x -e global -e local |
  sed 's/.*/void &(void) {}/' >"$tmp/stub.c"
grep -q '^void tb_open(void)' "$tmp/stub.c" || fail "no names read from the map"

if git -C "$source" rev-parse -q --verify 'v1.1.0^{commit}' >/dev/null 2>&1; then
  mkdir "$old/src"
  git -C "$source" archive v1.1.0 | tar -x -C "$old/src"
  cmake -S "$old/src" -B "$old/build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DTBHEX_TESTS=OFF -DTBHEX_BENCH=OFF >"$tmp/old.log" 2>&1 || { cat "$tmp/old.log" >&2; fail "configuring v1.1.0"; }
  cmake --build "$old/build" --target tbhex >>"$tmp/old.log" 2>&1 || { cat "$tmp/old.log" >&2; fail "building v1.1.0"; }
  cp -P "$old/build"/libtbhex.so* "$old/lib/"
  include=$old/src/include
  echo "older library: v1.1.0"
else
  "$cc" -shared -fPIC -Wl,-soname,libtbhex.so.1 -o "$old/lib/libtbhex.so.1" "$tmp/stub.c"
  ln -s libtbhex.so.1 "$old/lib/libtbhex.so"
  include=$source/include
  echo "older library: unversioned stand-in (no v1.1.0 tag in this clone)"
fi
! readelf --dyn-syms -W "$old/lib/libtbhex.so.1" | grep -q ' tb_open@' || fail "the older library has versioned names"

# shellcheck disable=SC2086
"$cc" $extra_flags -I"$include" -o "$tmp/old_host" "$source/tests/abi/released_host.c" -L"$old/lib" -ltbhex
syms=$(readelf --dyn-syms -W "$tmp/old_host")
grep -q ' tb_open$' <<<"$syms" || fail "the host's reference to tb_open carries a version"

fixture=$tmp/fixture.bin
printf 'ELF\x7fneedle and needle' >"$fixture"
new_dir=$(dirname "$(readlink -f "$lib")")
version=$(basename "$(readlink -f "$lib")" | sed 's/^libtbhex\.so\.//')
got=$(LD_LIBRARY_PATH=$new_dir "$tmp/old_host" "$fixture") || fail "the older host does not run against this library"
[ "$got" = "library $version size 21 read 4 454c467f matches 2" ] || fail "the older host printed '$got'"
echo "ok: a host of the unversioned release runs against $version"

# The other way round: a host of this library requires TBHEX_1.2 of libtbhex.so.1 ...
# shellcheck disable=SC2086
"$cc" $extra_flags -I"$source/include" -o "$tmp/new_host" "$source/tests/abi/released_host.c" "$lib"
readelf -V -W "$tmp/new_host" | grep -A3 'File: libtbhex\.so\.1' | grep -q 'Name: TBHEX_1\.2' ||
  fail "a host of this library does not require TBHEX_1.2"
# ... so that a library with versions but without that one refuses it at load.
mkdir "$tmp/other"
echo 'TBHEX_1.1 { global: *; };' >"$tmp/other.map"
"$cc" -shared -fPIC -Wl,-soname,libtbhex.so.1 -Wl,--version-script="$tmp/other.map" \
  -o "$tmp/other/libtbhex.so.1" "$tmp/stub.c"
if out=$(LD_LIBRARY_PATH=$tmp/other "$tmp/new_host" "$fixture" 2>&1); then
  fail "a host of this library ran on a library without TBHEX_1.2: $out"
fi
grep -q "version \`TBHEX_1\.2' not found" <<<"$out" || fail "refused otherwise: $out"
echo "ok: a host of $version is refused at load by a library without TBHEX_1.2"
