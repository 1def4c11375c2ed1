#!/usr/bin/env bash
# Runs the benchmarks of every area (or of the areas named) against their peers.
# usage: bench/run.sh BUILD_DIR [core|views|search|editing|analysis|tools|view ...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$1; shift
areas=("$@")
[ ${#areas[@]} -gt 0 ] || areas=(core views search editing analysis tools view)
for area in "${areas[@]}"; do
  script="$here/$area/run.sh"
  if [ -x "$script" ]; then
    echo "== $area"
    "$script" "$build"
  else
    echo "bench: no benchmark for '$area'" >&2
  fi
done
