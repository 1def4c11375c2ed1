#!/usr/bin/env bash
# Core benchmarks: tb_read against memcpy, the per-thread and fstat costs, the
# handle API (million edits, cancel, layer cost), and
# reading from Python through the binding.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
"$here/read.sh" "$1"
"$here/threads.sh" "$1"
"$here/handles.sh" "$1"
"$here/python_read.sh" "$1"
