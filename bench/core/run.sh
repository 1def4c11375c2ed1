#!/usr/bin/env bash
# Core benchmarks: tb_read against memcpy, then the per-thread and fstat costs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/read.sh" "$1"
"$here/threads.sh" "$1"
