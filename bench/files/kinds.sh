# Shared by the benchmark scripts (sourced): scratch files of the three kinds
# of page cache, checked right before each measurement, and medians of runs
# that alternate between the engine, its peers and the floors.
#   small:  written in 4 KiB writes (4 KiB folios, as most programs write)
#   large:  written in 256 MiB writes (mostly 2 MiB folios)
#   reread: synced, evicted with posix_fadvise(DONTNEED), read back by cat
# Needs $build set to the build directory.
files_bin="$build/bench/files/bench_files"
bench_kinds=${TBHEX_BENCH_KINDS:-small large reread}
bench_sizes=${TBHEX_BENCH_SIZES:-1}  # GiB; e.g. "1 8"
bench_rounds=${TBHEX_BENCH_ROUNDS:-7}

# The file system a directory lies on, e.g. "ext4 (/dev/vda)".
file_system() { findmnt -n -o FSTYPE,SOURCE -T "$1" | awk '{print $1 " (" $2 ")"}'; }

make_file() {  # make_file KIND BYTES PATH [SOURCE DIFFERENCES]
  "$files_bin" make "$@"
  if [ "$1" = reread ]; then cat "$3" > /dev/null; fi
}

# Whether PATH is wholly in the page cache with the folios its kind implies;
# prints what was seen.
kind_ok() {  # kind_ok KIND PATH
  local seen resident large
  seen=$("$files_bin" check "$2")
  resident=$(echo "$seen" | awk '{print $2}' | tr -d %)
  large=$(echo "$seen" | awk '{print $4}' | tr -d %)
  echo "$seen"
  awk -v r="$resident" 'BEGIN { exit !(r >= 99.5) }' || return 1
  [ "$large" = n/a ] && return 0
  case $1 in
    small) awk -v l="$large" 'BEGIN { exit !(l < 5) }' ;;
    *) awk -v l="$large" 'BEGIN { exit !(l > 50) }' ;;
  esac
}

# Makes the file again when its page cache no longer is of its kind (idle
# page cache is paged out here after about a minute).
ensure_file() {  # ensure_file KIND BYTES PATH [SOURCE DIFFERENCES]
  if ! kind_ok "$1" "$3" > /dev/null; then
    echo "  ($3 is no longer $1 in the page cache: made again)" >&2
    make_file "$@"
    kind_ok "$1" "$3" > /dev/null || echo "  warning: $3: $("$files_bin" check "$3"), not what $1 should give" >&2
  fi
}

median() { sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

# alternate ROUNDS CHECK NAME CMD [NAME CMD ...]: per round, runs CHECK, then
# every CMD once in turn (each prints its seconds first). Sets med[NAME] to
# the median seconds and info[NAME] to the rest of its last output.
declare -A med info
alternate() {
  local rounds=$1 check=$2; shift 2
  local -a names cmds
  while [ $# -gt 0 ]; do names+=("$1"); cmds+=("$2"); shift 2; done
  declare -A times
  local r i out
  for ((r = 0; r < rounds; r++)); do
    eval "$check"
    for i in "${!names[@]}"; do
      out=$(eval "${cmds[$i]}")
      times[${names[$i]}]+="${out%% *}"$'\n'
      info[${names[$i]}]=${out#* }
    done
  done
  for i in "${!names[@]}"; do
    med[${names[$i]}]=$(printf '%s' "${times[${names[$i]}]}" | median)
  done
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
fastest() { printf '%s\n' "$@" | sort -g | head -1; }
