#!/usr/bin/env bash
# Installs the four packages of DEB_DIR on this machine with apt, uses them
# as a Debian user would, from outside the checkout, and removes them again
# (also when a step fails). It changes the machine, so ./dev test does not
# run it; ./dev package --install-test does. Needs root and yyjson 0.12.0 in
# reach of apt (scripts/install-yyjson.sh installs it on Debian 12).
#   package-install-test.sh DEB_DIR
set -euo pipefail
debs=$(cd "${1:?usage: package-install-test.sh DEB_DIR}" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
packages=(libtbhex1 libtbhex-dev tbhex python3-tbhex)
fail() { echo "install-test: FAIL: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (apt-get install)"
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'ok installed'; then
    fail "$p is installed already; remove it first (apt-get purge ${packages[*]})"
  fi
done

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tbhex-install-XXXXXX")
remove() {
  DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 purge -y -qq "${packages[@]}" >"$tmp/purge.log" 2>&1 ||
    { cat "$tmp/purge.log" >&2; echo "install-test: could not remove ${packages[*]}" >&2; }
  rm -rf "$tmp"
}
trap remove EXIT

debs_list=()
for p in "${packages[@]}"; do
  debs_list+=("$(ls "$debs/${p}"_*.deb)")
done
DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends \
  "${debs_list[@]}" >"$tmp/install.log" 2>&1 || { cat "$tmp/install.log" >&2; fail "apt-get install"; }
echo "install-test: installed ${packages[*]}"

# Everything from here runs in a folder of its own, with nothing of the
# checkout on any path.
cd "$tmp"
unset TBHEX_LIB PYTHONPATH LD_LIBRARY_PATH PKG_CONFIG_PATH
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)

packaged_lib=$(readlink -f "/usr/lib/$multiarch/libtbhex.so.1")
# loads_packaged PROGRAM: whether PROGRAM loads the packaged library (/lib
# and /usr/lib are one folder on a merged-/usr system).
loads_packaged() {
  local found
  found=$(ldd "$1" | sed -n 's/.*libtbhex\.so\.1 => \([^ ]*\).*/\1/p')
  [ -n "$found" ] && [ "$(readlink -f "$found")" = "$packaged_lib" ]
}

# The tool: the dump equals hexdump's, the library comes from the package.
head -c 300 /usr/bin/tbhex >sample.bin
printf 'tbhex "packaged"\n' >>sample.bin
[ "$(command -v tbhex)" = /usr/bin/tbhex ] || fail "tbhex is not /usr/bin/tbhex"
/usr/bin/tbhex page -C sample.bin >tool.txt || fail "tbhex page"
hexdump -C sample.bin >peer.txt
cmp tool.txt peer.txt || fail "tbhex page -C differs from hexdump -C"
loads_packaged /usr/bin/tbhex || fail "the tool does not load the packaged library"
echo "install-test: tbhex page -C sample.bin is hexdump -C's dump ($(wc -l <tool.txt) lines)"
for section in 1 3; do
  page=$(man -w "$section" tbhex 2>/dev/null) || fail "no manual page tbhex($section)"
  man "$section" tbhex 2>/dev/null | grep -q . || fail "man $section tbhex shows nothing"
  echo "install-test: man $section tbhex is $page"
done
bash -c '. /usr/share/bash-completion/completions/tbhex && complete -p tbhex' >/dev/null ||
  fail "the bash completion does not define a completion for tbhex"
echo "install-test: bash completion for tbhex"

# A C host through pkg-config (yyjson's flags come with tbhex's).
cp "$root/tests/packaging/consumer/consumer.c" host.c
# shellcheck disable=SC2046
cc -o host host.c $(pkg-config --cflags --libs tbhex) || fail "building a host with pkg-config"
[ "$(./host sample.bin)" = "0x0000000000000000 .ELF............ $(stat -c %s sample.bin)" ] ||
  fail "the host printed '$(./host sample.bin)'"
loads_packaged ./host || fail "the host does not load the packaged library"
echo "install-test: a C host built with pkg-config --cflags --libs tbhex ($(pkg-config --modversion tbhex)) runs"

# Python from /, loading the packaged library: Debian's python3 (another
# interpreter first on PATH does not read dist-packages).
out=$(cd / && /usr/bin/python3 -c '
import sys, tbhex
path = sys.argv[1]
with tbhex.File(path) as f:
    print(tbhex.__version__, tbhex.__file__, f.info()["size"])
' "$tmp/sample.bin") || fail "python3 -c 'import tbhex' from /"
set -- $out
[ "$2" = /usr/lib/python3/dist-packages/tbhex/__init__.py ] || fail "tbhex imported from $2"
[ "$3" = "$(stat -c %s sample.bin)" ] || fail "python read the size $3"
echo "install-test: python3 -c 'import tbhex' from / gives $1 from $2"
[ "$(find /usr/lib/python3/dist-packages/tbhex -name '*.so*' | wc -l)" -eq 0 ] || fail "python3-tbhex carries a library"
echo "install-test: ok; removing ${packages[*]}"
