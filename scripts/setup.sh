#!/usr/bin/env bash
# Installs what building, testing and benchmarking need, when it is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

# usage: setup.sh [bench|fuzz]   (bench adds what the benchmarks measure with,
# fuzz the compiler and libFuzzer of the fuzz targets). Without an argument it
# installs what building and the tests use: the tests' peers (xxd, hexdump of
# bsdextrautils, cmp of diffutils, grep, strings of binutils), localedef
# (locales), tmux and ncurses for the viewer, xxHash for the tool's patch
# files, libpng for entropy's images, abidiff (abigail-tools) for the ABI
# check, and Debian's packaging tools, since the tests build the packages too.
packages=(
  build-essential binutils cmake ninja-build pkg-config
  googletest libgtest-dev
  python3 xxd diffutils grep bsdextrautils locales
  libncurses-dev tmux libxxhash-dev libpng-dev
  python3-setuptools python3-wheel python3-venv python3-pip
  abigail-tools
  debhelper dh-python dpkg-dev fakeroot python3-all lintian
)
if [ "${1:-}" = bench ]; then
  packages+=(libbenchmark-dev ripgrep ent heaptrack time xdelta3 bsdiff)
fi
if [ "${1:-}" = fuzz ]; then
  packages+=(clang-14 libclang-rt-14-dev libfuzzer-14-dev)
fi
# One query for every package: the check is what a run costs when nothing is missing.
installed=$(dpkg-query -W -f='${Package} ${Status}\n' "${packages[@]}" 2>/dev/null |
  sed -n 's/ install ok installed$//p' || true)
missing=()
for p in "${packages[@]}"; do
  grep -qxF "$p" <<<"$installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  # Another apt run (a parallel set-up) holds the lock: wait for it instead of failing.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

"$here/install-yyjson.sh"
