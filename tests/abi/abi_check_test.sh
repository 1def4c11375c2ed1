#!/usr/bin/env bash
# The ABI check itself: libraries linked from this build's own objects with
# one deliberate difference each, checked against the kept baseline as
# ./dev test checks the library. An added function passes; a changed
# signature and a removed function fail with abidiff's report.
#   abi_check_test.sh OBJECT_LIST SOURCE_DIR CXX
set -euo pipefail
objects_file=$1 source=$2 cxx=$3
tmp=$(mktemp -d "${TMPDIR:-/tmp}/tbhex-abi-XXXXXX")
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
mapfile -t objects <"$objects_file"
[ "${#objects[@]}" -gt 10 ] || fail "no library objects listed in $objects_file"
check=$source/scripts/abi.sh

# link NAME MAP [EXTRA_OBJECTS...]: a library like this build's, from its objects.
link() {
  local name=$1 map=$2
  shift 2
  # shellcheck disable=SC2046
  "$cxx" -shared -o "$tmp/$name" -Wl,-soname,libtbhex.so.1 -Wl,--version-script="$map" -Wl,--no-undefined \
    "${objects[@]}" "$@" $(pkg-config --libs yyjson) -lm
}

# The objects as built give a library the check passes.
link same.so "$source/src/tbhex.map"
"$check" check "$tmp/same.so" >/dev/null || fail "the check fails on the library as built"

# An added function, in a node of its own: passes.
cat >"$tmp/added.cpp" <<'CPP'
extern "C" __attribute__((visibility("default"))) int tb_abi_probe(int x) noexcept { return x + 1; }
CPP
"$cxx" -g -fPIC -c -o "$tmp/added.o" "$tmp/added.cpp"
{ cat "$source/src/tbhex.map"; echo 'TBHEX_9.9 { global: tb_abi_probe; } TBHEX_1.2;'; } >"$tmp/added.map"
link added.so "$tmp/added.map" "$tmp/added.o"
grep -q ' tb_abi_probe@@TBHEX_9\.9$' <<<"$(nm -D --defined-only "$tmp/added.so")" || fail "the added function is not exported"
out=$("$check" check "$tmp/added.so" 2>&1) || fail "the check refuses an added function: $out"
echo "ok: an added function passes"

# tb_version(void) returning text becomes tb_version(int) returning int: the
# original definition is made weak and a new one overrides it.
version_object=
for o in "${objects[@]}"; do
  case "$(nm --defined-only "$o")" in *" T tb_version"$'\n'* | *" T tb_version") version_object=$o ;; esac
done
[ -n "$version_object" ] || fail "no object defines tb_version"
cat >"$tmp/changed.cpp" <<'CPP'
extern "C" __attribute__((visibility("default"))) int tb_version(int x) noexcept { return x; }
CPP
"$cxx" -g -fPIC -c -o "$tmp/changed.o" "$tmp/changed.cpp"
changed_objects=()
for o in "${objects[@]}"; do
  if [ "$o" = "$version_object" ]; then
    objcopy --weaken-symbol=tb_version "$o" "$tmp/weak.o"
    changed_objects+=("$tmp/weak.o")
  else
    changed_objects+=("$o")
  fi
done
objects=("${changed_objects[@]}")
link changed.so "$source/src/tbhex.map" "$tmp/changed.o"
if out=$("$check" check "$tmp/changed.so" 2>&1); then fail "the check passes a changed signature: $out"; fi
grep -q "'function const char\* tb_version()'" <<<"$out" || fail "the report does not name tb_version: $out"
grep -q "return type changed" <<<"$out" || fail "the report does not say what changed: $out"
echo "ok: a changed signature fails:"
sed 's/^/    /' <<<"$out"

# A function left out of the map: removed, fails.
mapfile -t objects <"$objects_file"
sed 's/ tb_version;//' "$source/src/tbhex.map" >"$tmp/removed.map"
link removed.so "$tmp/removed.map"
if out=$("$check" check "$tmp/removed.so" 2>&1); then fail "the check passes a removed function: $out"; fi
grep -q "1 Removed function" <<<"$out" || fail "the report does not count the removed function: $out"
echo "ok: a removed function fails"
