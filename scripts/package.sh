#!/usr/bin/env bash
# Builds the Debian packages from the checkout, offline, with Debian's own
# tools: libtbhex1, libtbhex-dev, tbhex and python3-tbhex in OUT_DIR.
#   package.sh OUT_DIR [--install-test]
# The checkout's files (those git tracks or would track) are copied to
# OUT_DIR/src and built there, so the checkout stays clean; the tests are
# neither built nor run (nocheck: ./dev test runs them). Then lintian must
# find no error, and the packages are read back with dpkg-deb by
# tests/packaging/test_debs.py. --install-test then installs them on this
# machine, uses them from outside the checkout and removes them again
# (scripts/package-install-test.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:?usage: package.sh OUT_DIR [--install-test]}
install_test=no
[ "${2:-}" = --install-test ] && install_test=yes
jobs=$(nproc 2>/dev/null || echo 2)

rm -rf "$out"
mkdir -p "$out/src"
out=$(cd "$out" && pwd)
if git -C "$root" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$root" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    grep -z -v -E '^(build[^/]*|obj-[^/]*)/' | tar -c --null -T - -f -) | tar -x -C "$out/src"
else
  (cd "$root" && tar -c --exclude='./build*' --exclude='./obj-*' -f - .) | tar -x -C "$out/src"
fi

start=$(date +%s)
if ! (cd "$out/src" && DEB_BUILD_OPTIONS="nocheck noautodbgsym parallel=$jobs" \
      dpkg-buildpackage -b -us -uc >"$out/build.log" 2>&1); then
  tail -n 40 "$out/build.log" >&2
  echo "package: dpkg-buildpackage failed (whole log: $out/build.log)" >&2
  exit 1
fi
echo "package: built in $(($(date +%s) - start)) s: $(cd "$out" && ls ./*.deb | tr '\n' ' ')"

# No error; the warnings are printed (docs/packaging.md says why each stays).
if command -v lintian >/dev/null; then
  changes=$(ls "$out"/*.changes)
  # lintian leaves its scratch databases in TMPDIR: give it a folder of its own.
  lintian_tmp="$out/lintian-tmp"
  rm -rf "$lintian_tmp" && mkdir -p "$lintian_tmp"
  lintian_ok=1
  TMPDIR="$lintian_tmp" lintian --fail-on error --tag-display-limit 0 "$changes" >"$out/lintian.log" 2>&1 || lintian_ok=0
  rm -rf "$lintian_tmp"
  if [ "$lintian_ok" = 0 ]; then
    cat "$out/lintian.log" >&2
    echo "package: lintian reports errors" >&2
    exit 1
  fi
  grep -v '^running with root privileges' "$out/lintian.log" | sed 's/^/lintian: /' || true
else
  echo "package: lintian is not installed (scripts/setup.sh package installs it)" >&2
  exit 1
fi

cd "$root/tests/packaging"
if ! TBHEX_DEB_DIR=$out TBHEX_SOURCE=$root PYTHONDONTWRITEBYTECODE=1 python3 -m unittest test_debs; then
  echo "package: the packages do not hold what they must" >&2
  exit 1
fi
# The build tree inside OUT_DIR too.
python3 "$root/tests/packaging/elf_runpath.py" "$out"

if [ "$install_test" = yes ]; then
  "$root/scripts/package-install-test.sh" "$out"
fi
