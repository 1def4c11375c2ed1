#!/usr/bin/env bash
# Installs the build into a temporary prefix, checks what was installed, and
# builds and runs a C consumer against it through pkg-config and through
# find_package.
#   install_consumer_test.sh BUILD_DIR SOURCE_DIR VERSION [EXTRA_C_FLAGS]
set -euo pipefail
build=$1 source=$2 version=$3 extra_flags=${4:-}
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tbhex-package-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
prefix=$tmp/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }
# Outputs are taken whole before grep -q reads them: under pipefail, grep
# quitting at the first match could fail a pipe whose writer is still writing.

cmake --install "$build" --prefix "$prefix" >/dev/null

# The library with its SONAME and the version links.
libdir=$(dirname "$(find "$prefix" -name 'libtbhex.so' | head -n 1)")
[ -n "$libdir" ] && [ -d "$libdir" ] || fail "libtbhex.so not installed"
[ "$(readlink "$libdir/libtbhex.so")" = libtbhex.so.1 ] || fail "libtbhex.so does not link to libtbhex.so.1"
[ "$(readlink "$libdir/libtbhex.so.1")" = "libtbhex.so.$version" ] || fail "libtbhex.so.1 does not link to libtbhex.so.$version"
[ -f "$libdir/libtbhex.so.$version" ] && [ ! -L "$libdir/libtbhex.so.$version" ] || fail "libtbhex.so.$version missing"
dynamic=$(readelf -d "$libdir/libtbhex.so.$version")
grep -q 'SONAME.*\[libtbhex\.so\.1\]' <<<"$dynamic" || fail "wrong SONAME"
grep -qx "Version: $version" "$libdir/pkgconfig/tbhex.pc" || fail "tbhex.pc does not say version $version"
cmp -s "$prefix/include/tbhex.h" "$source/include/tbhex.h" || fail "header not installed"
grep -q '^Requires: yyjson' "$libdir/pkgconfig/tbhex.pc" || fail "tbhex.pc does not require yyjson"
[ -f "$libdir/cmake/tbhex/tbhexConfig.cmake" ] || fail "CMake package not installed"

fixture=$tmp/fixture.bin
printf 'Hello, consumer!and more' > "$fixture"
want='0x0000000000000000 Hello, consumer! 24'

# The installed tool runs from the prefix: its run path names the library's
# folder relative to the tool, and nothing else.
runpath=$(readelf -d "$prefix/bin/tbhex" | sed -n 's/.*(RUNPATH).*\[\(.*\)\]$/\1/p')
[ "$runpath" = "\$ORIGIN/$(realpath --relative-to="$prefix/bin" "$libdir")" ] ||
  fail "installed tool's run path is [$runpath]"
[ "$(env -u LD_LIBRARY_PATH "$prefix/bin/tbhex" --version)" = "tbhex $version (libtbhex $version)" ] || fail "installed tool does not run"
env -u LD_LIBRARY_PATH "$prefix/bin/tbhex" page "$fixture" -n 1 | grep -q '|Hello, consumer!|' ||
  fail "installed tool cannot page a file"

# The manual pages render without a warning, and the installed completion
# offers the installed tool's commands.
for page in man1/tbhex.1 man3/tbhex.3; do
  [ -f "$prefix/share/man/$page" ] || fail "$page not installed"
  warnings=$(groff -man -Tutf8 -ww -z "$prefix/share/man/$page" 2>&1)
  [ -z "$warnings" ] || fail "$page: $warnings"
done
completion=$prefix/share/bash-completion/completions/tbhex
[ -f "$completion" ] || fail "bash completion not installed"
offered=$(cd "$tmp" && env -u LD_LIBRARY_PATH bash -c \
  'source "$1"; COMP_WORDS=("$2" st); COMP_CWORD=1; _tbhex; echo "${COMPREPLY[*]}"' _ "$completion" "$prefix/bin/tbhex")
[ "$offered" = strings ] || fail "installed completion offers [$offered] for 'tbhex st'"

for how in pkg-config find_package; do
  flag=OFF
  [ "$how" = pkg-config ] && flag=ON
  # Only tbhex's own description says where the header and the library are.
  PKG_CONFIG_PATH=$libdir/pkgconfig cmake -S "$source/tests/packaging/consumer" -B "$tmp/$how" \
    -DUSE_PKG_CONFIG=$flag -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_C_FLAGS="$extra_flags" -DCMAKE_EXE_LINKER_FLAGS="$extra_flags" >"$tmp/$how.log" 2>&1 ||
    { cat "$tmp/$how.log" >&2; fail "configuring with $how"; }
  cmake --build "$tmp/$how" >>"$tmp/$how.log" 2>&1 || { cat "$tmp/$how.log" >&2; fail "building with $how"; }
  got=$(env -u LD_LIBRARY_PATH "$tmp/$how/consumer" "$fixture") || fail "running the $how consumer"
  [ "$got" = "$want" ] || fail "$how consumer printed '$got', want '$want'"
  # The consumer loads the installed library, not the one in the build tree.
  deps=$(env -u LD_LIBRARY_PATH ldd "$tmp/$how/consumer")
  grep -q "$libdir/libtbhex.so.1" <<<"$deps" || fail "$how consumer does not load the installed library"
  echo "ok: $how consumer"
done
