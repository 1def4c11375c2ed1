#!/usr/bin/env bash
# tbhex added to another project with add_subdirectory, from a copy of its
# sources without the installation rules: the library and the tool build and
# link (yyjson comes with the library target), a consumer linked to the
# target runs, and tbhex's tests and benchmarks are left out.
#   subproject_test.sh SOURCE_DIR CMAKE
set -euo pipefail
source=$1 cmake=$2
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tbhex-subproject-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

copy=$tmp/tbhex
mkdir "$copy"
cp -r "$source/CMakeLists.txt" "$source/include" "$source/src" "$source/tools" "$source/cmake" "$copy/"
rm "$copy/cmake/install.cmake"

"$cmake" -S "$source/tests/packaging/subproject" -B "$tmp/build" -G Ninja \
  -DCMAKE_BUILD_TYPE=Debug -DTBHEX_DIR="$copy" >"$tmp/configure.log" 2>&1 ||
  { cat "$tmp/configure.log"; fail "configure"; }
for option in TBHEX_TESTS TBHEX_BENCH; do
  grep -qx "$option:BOOL=OFF" "$tmp/build/CMakeCache.txt" || fail "$option is not OFF in a subproject"
done
targets=$("$cmake" --build "$tmp/build" --target help)
grep -q 'tbhex_cli' <<<"$targets" || fail "no tbhex_cli target"
! grep -qE 'core_exports_test|read_bench' <<<"$targets" || fail "tests or benchmarks are built in a subproject"

"$cmake" --build "$tmp/build" --target consumer tbhex_cli >"$tmp/build.log" 2>&1 ||
  { cat "$tmp/build.log"; fail "build"; }
printf 'Hello, consumer!and more' >"$tmp/fixture.bin"
[ "$("$tmp/build/consumer" "$tmp/fixture.bin")" = '0x0000000000000000 Hello, consumer! 24' ] ||
  fail "the consumer linked to the target does not run"
echo "ok"
