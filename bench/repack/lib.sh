# shellcheck shell=bash
# Shared by the repack benchmarks (bench.sh, loop-bench.sh): timing in
# rounds, medians, peak memory, the table's aims. Sourced, not run.

readonly mib=1048576
source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tool=$source_dir/build/bin/repack.exe
work_parent=${TMPDIR:-}

fail() { echo "error: $*"; exit 1; }

check_count() {
  [[ $2 =~ ^[1-9][0-9]*$ ]] || fail "$1 needs a positive whole number, not '$2'"
}

# parse_options ARG...: the options every benchmark takes (--tool, --work,
# --runs, --help); the script's own go to its extra_option NAME VALUE, which
# fails on a name it does not know. Each script has its usage.
parse_options() {
  while [ $# -gt 0 ]; do
    case $1 in
      --tool) tool=${2:?$(usage)} ;;
      --work) work_parent=${2:?$(usage)} ;;
      --runs) runs=${2:?$(usage)}; check_count --runs "$runs" ;;
      --help) usage; exit 0 ;;
      *) extra_option "$1" "${2:-}" || { usage; exit 2; } ;;
    esac
    shift 2
  done
}

# start_work PROGRAM...: checks the programs and the tool, then makes the
# working folder and moves into it.
start_work() {
  need_programs "$@"
  check_tool
  enter_work_dir "$work_parent"
  echo "working in $work"
}

need_programs() {
  local program
  for program in "$@"; do
    command -v "$program" >/dev/null || fail "$program is not installed"
  done
}

# Checks the tool and makes it an absolute path, as the benchmarks cd away.
check_tool() {
  [ -x "$tool" ] || fail "$tool: no repack tool there (build it, or pass --tool)"
  tool=$(realpath "$tool")
}

# tool_has WORD: whether the tool's usage names the command or option, so
# that a row can say it was skipped on a tool that does not have it yet.
tool_has() { "$tool" --help 2>/dev/null | grep -q -- "$1"; }

# A temporary folder inside $1 (or the system's), removed at the end; the
# script's working directory from then on.
enter_work_dir() {
  if [ -n "$1" ]; then
    work=$(mktemp -d -p "$1" repack-bench.XXXXXX)
  else
    work=$(mktemp -d -t repack-bench.XXXXXX)
  fi
  trap 'rm -rf "$work"' EXIT
  cd "$work" || exit 1
}

# Bytes free on the file system that holds the working folder.
free_bytes() { df --output=avail -B1 . | tail -n 1 | tr -d ' '; }

# random_file PATH BYTES: BYTES of random data, a 16 MiB random block over
# and over (urandom alone is slow at GB sizes; nothing here compresses or
# deduplicates, so the repeats cost the same to write).
random_file() {
  local block=$((16 * mib)) copies i
  head -c "$block" /dev/urandom > "$1.block"
  copies=$((($2 + block - 1) / block))
  for ((i = 0; i < copies; i++)); do cat "$1.block"; done > "$1"
  truncate -s "$2" "$1"
  rm "$1.block"
  sync "$1"
}

# remove_synced PATH...: the removal is committed here, in a reset, not by
# the next timed step's fsync.
remove_synced() { rm -rf "$@" && sync --file-system .; }

# Seconds since the epoch, to the microsecond.
now() { echo "${EPOCHREALTIME/,/.}"; }

# Median of the numbers on standard input.
median() {
  sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# Arithmetic on the decimal seconds; bash does only whole numbers.
quotient() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a / b }'; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", b - a }'; }
at_most() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a <= b) }'; }
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# Each measured operation: NAME STEP RESET, STEP and RESET being functions.
# The runs go in rounds, each timing every operation once, so that a change
# in the machine's load over the run (fsync latency on shared disks drifts
# a lot) weighs on every operation alike instead of on whichever ran then.
operations=()
measure() { operations+=("$1 $2 $3"); }

# time_once NAME STEP RESET: appends one run's seconds to times-NAME.txt.
time_once() {
  local start end
  start=$(now)
  "$2"
  end=$(now)
  "$3"
  elapsed "$start" "$end" >> "times-$1.txt"
  echo >> "times-$1.txt"
}

# time_rounds RUNS: times RUNS rounds of the operations measured so far,
# puts the median seconds of each in seconds[NAME] and the spread (slowest
# over fastest run) in spread[NAME], then forgets the operations.
declare -A seconds spread
time_rounds() {
  local i operation
  echo "timing $1 runs of each"
  for ((i = 0; i < $1; i++)); do
    for operation in "${operations[@]}"; do
      # shellcheck disable=SC2086  # NAME STEP RESET are single words
      time_once $operation
    done
  done
  for operation in "${operations[@]}"; do
    operation=${operation%% *}
    seconds[$operation]=$(median < "times-$operation.txt")
    spread[$operation]=$(sort -g "times-$operation.txt" | awk 'NF { v[++n] = $1 } END { printf "%.2f", v[n] / v[1] }')
  done
  operations=()
}

# peak NAME COMMAND...: runs COMMAND once, its output in NAME.log, and puts
# its peak resident memory in MiB in peak_mib[NAME].
declare -A peak_mib
peak() {
  local name=$1
  shift
  /usr/bin/time -f %M -o "peak-$name.txt" "$@" > "$name.log" 2>&1 \
    || fail "$name: $1 failed: $(tail -n 1 "$name.log")"
  peak_mib[$name]=$(awk '{ printf "%.1f", $1 / 1024 }' "peak-$name.txt")
}

# aim TEXT HOLDS FIGURE: one line saying whether an aim is met.
aim() {
  local verdict=missed
  if [ "$2" = yes ]; then verdict=met; fi
  printf '%-6s %s (%s)\n' "$verdict" "$1" "$3"
}
yes_if() { if "$@"; then echo yes; else echo no; fi; }
ratio() { printf '%.2fx' "$(quotient "$1" "$2")"; }

# The memory aim shared by every row that runs the tool.
memory_aim() {
  aim "$1 under 64 MiB" "$(yes_if below "${peak_mib[$2]}" 64)" "${peak_mib[$2]} MiB"
}

# row TEXT NAME [FLOOR]: one line of a table; the ratio is to FLOOR's
# median, the peak memory the one measured for NAME (rows of the tool).
row() {
  local versus=-
  if [ -n "${3:-}" ]; then versus=$(ratio "${seconds[$2]}" "${seconds[$3]}"); fi
  printf '%-52s %9.4f %8s %8sx %9s\n' "$1" "${seconds[$2]}" "$versus" "${spread[$2]}" "${peak_mib[$2]:--}"
}
table_head() {
  echo
  printf '%-52s %9s %8s %9s %9s\n' operation "median s" "vs $1" "max/min" "peak MiB"
}
