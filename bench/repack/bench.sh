#!/usr/bin/env bash
# Times `repack put` of a 1 MiB file inside a ~1 GiB ISO 9660 image against
# the cheapest way to write those bytes (dd with fsync at the file's offset)
# and against what mastering tools offer instead (an xorriso rebuild, an
# appended xorriso session), then the same put on a ~10 MiB image, and prints
# a table of medians and the aims. Two more rows time the same put on a UDF
# bridge image and on a CD-sized image (700 MiB: CD addresses end near
# 880 MiB) turned into raw 2352-byte sectors.
#
#   bench/repack/bench.sh [--tool REPACK] [--work FOLDER] [--runs N]
#
# REPACK defaults to build/bin/repack.exe under the source tree. The images
# live in a temporary folder made inside FOLDER (default: $TMPDIR, or the
# system's temporary folder) and removed at the end; it needs about 4 GiB.
# Every run starts from the same image: the untimed reset writes the original
# bytes back (put, dd), removes the output (rebuild), or cuts the appended
# session off and restores the first 64 KiB it rewrote (append). Each reset
# and each timed step leaves no dirty page behind, so no fsync in a timed
# step pays for an earlier step's writes.
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
tool=$source_dir/build/bin/repack.exe
work_parent=${TMPDIR:-}
runs=11

usage() { echo "usage: bench.sh [--tool REPACK] [--work FOLDER] [--runs N]"; }
fail() { echo "error: $*"; exit 1; }

while [ $# -gt 0 ]; do
  case $1 in
    --tool) tool=${2:?$(usage)}; shift 2 ;;
    --work) work_parent=${2:?$(usage)}; shift 2 ;;
    --runs) runs=${2:?$(usage)}; shift 2 ;;
    --help) usage; exit 0 ;;
    *) usage; exit 2 ;;
  esac
done
[[ $runs =~ ^[1-9][0-9]*$ ]] || fail "--runs needs a positive whole number, not '$runs'"
for program in genisoimage isoinfo xorriso dd truncate; do
  command -v "$program" >/dev/null || fail "$program is not installed"
done
[ -x "$tool" ] || fail "$tool: no repack tool there (build it, or pass --tool)"
tool=$(realpath "$tool")
raw_maker=$(dirname "$tool")/repack-make-raw
[ -x "$raw_maker" ] || fail "$raw_maker: no raw image maker beside the tool (it is built with it)"

if [ -n "$work_parent" ]; then
  work=$(mktemp -d -p "$work_parent" repack-bench.XXXXXX)
else
  work=$(mktemp -d -t repack-bench.XXXXXX)
fi
trap 'rm -rf "$work"' EXIT
cd "$work"

readonly target=/DATA/PATCH.BIN
readonly mib=1048576
readonly head_bytes=65536   # sectors 0 to 31, where xorriso rewrites the descriptors

# Seconds since the epoch, to the microsecond.
now() { echo "${EPOCHREALTIME/,/.}"; }

# An image holding a filler of FILLER_MIB MiB and the 1 MiB file to replace;
# further arguments go to genisoimage.
make_image() {
  local image=$1 filler_mib=$2 tree=$work/tree-$1
  mkdir -p "$tree/DATA"
  head -c $((filler_mib * mib)) /dev/zero > "$tree/FILLER.BIN"
  cp original.bin "$tree/DATA/PATCH.BIN"
  genisoimage -quiet -R -J "${@:3}" -V BENCH -o "$image" "$tree"
  rm -rf "$tree"
  sync "$image"
}

# Byte offset of the file's data, from isoinfo's "[ LBA flags]" column.
data_offset() {
  local lba
  lba=$(isoinfo -l -i "$1" | awk '/ PATCH\.BIN;1/ { gsub(/\[/, ""); print $(NF-2); exit }')
  [ -n "$lba" ] || fail "$1: isoinfo does not list $target"
  echo $((lba * 2048))
}

repack_put() {
  "$tool" put "$1" "$target" "$2" > put.log 2>&1 \
    || fail "$1: repack put failed: $(tail -n 1 put.log)"
}

dd_write() {
  dd if="$2" of="$1" bs=$mib seek="$3" oflag=seek_bytes conv=notrunc,fsync status=none
}

rebuild() {
  xorriso -indev "$1" -outdev rebuilt.iso -map replacement.bin "$target" > xorriso.log 2>&1 \
    || fail "$1: xorriso rebuild failed: $(tail -n 1 xorriso.log)"
}

append_session() {
  xorriso -dev "$1" -map replacement.bin "$target" > xorriso.log 2>&1 \
    || fail "$1: xorriso append failed: $(tail -n 1 xorriso.log)"
}

# Puts the image back as it was before an appended session.
cut_session() {
  truncate -s "$2" "$1"
  dd if="$1.head" of="$1" conv=notrunc,fsync status=none
}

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

# The median seconds of every operation, in seconds[NAME].
declare -A seconds
time_rounds() {
  local i operation
  for ((i = 0; i < runs; i++)); do
    for operation in "${operations[@]}"; do
      # shellcheck disable=SC2086  # NAME STEP RESET are single words
      time_once $operation
    done
  done
  for operation in "${operations[@]}"; do
    operation=${operation%% *}
    seconds[$operation]=$(median < "times-$operation.txt")
  done
}

# The timed steps and their resets.
put_large() { repack_put large.iso replacement.bin; }
unput_large() { repack_put large.iso original.bin; }
put_small() { repack_put small.iso replacement.bin; }
unput_small() { repack_put small.iso original.bin; }
dd_large() { dd_write large.iso replacement.bin "$large_offset"; }
undd_large() { dd_write large.iso original.bin "$large_offset"; }
rebuild_large() { rebuild large.iso; }
# The removal is committed here, untimed, not by the next timed fsync.
remove_rebuilt() { rm -f rebuilt.iso && sync --file-system .; }
append_large() { append_session large.iso; }
cut_large() { cut_session large.iso "$large_size"; }
put_bridge() { repack_put bridge.iso replacement.bin; }
unput_bridge() { repack_put bridge.iso original.bin; }
put_raw() { repack_put raw.bin replacement.bin; }
unput_raw() { repack_put raw.bin original.bin; }
list_large() { "$tool" ls large.iso /DATA > /dev/null || fail "large.iso: repack ls failed"; }

head -c $mib /dev/urandom > original.bin
head -c $mib /dev/urandom > replacement.bin
echo "building the images in $work"
make_image large.iso 1023
make_image small.iso 9
make_image bridge.iso 1023 -udf
make_image cd.iso 699
"$raw_maker" cd.iso raw.bin mode1 > raw.log || fail "cd.iso: cannot make its raw twin: $(tail -n 1 raw.log)"
rm cd.iso
sync raw.bin
bridge_sum=$(md5sum < bridge.iso)
raw_sum=$(md5sum < raw.bin)
large_size=$(stat -c %s large.iso)
small_size=$(stat -c %s small.iso)
large_offset=$(data_offset large.iso)
small_offset=$(data_offset small.iso)
large_sum=$(md5sum < large.iso)
small_sum=$(md5sum < small.iso)
dd if=large.iso of=large.iso.head bs=$head_bytes count=1 status=none

# One untimed put first: checks that the tool writes the right bytes.
repack_put large.iso replacement.bin
cmp -s -n $mib -i "$large_offset:0" large.iso replacement.bin \
  || fail "large.iso: after repack put the file's sectors do not hold the replacement"
repack_put large.iso original.bin

echo "timing $runs runs of each"
measure put-large put_large unput_large
measure dd dd_large undd_large
measure rebuild rebuild_large remove_rebuilt
measure append append_large cut_large
measure put-small put_small unput_small
measure ls list_large :
measure put-bridge put_bridge unput_bridge
measure put-raw put_raw unput_raw
time_rounds

[ "$(md5sum < large.iso)" = "$large_sum" ] || fail "large.iso: the resets did not restore the image"
[ "$(md5sum < small.iso)" = "$small_sum" ] || fail "small.iso: the resets did not restore the image"
[ "$(md5sum < bridge.iso)" = "$bridge_sum" ] || fail "bridge.iso: the resets did not restore the image"
[ "$(md5sum < raw.bin)" = "$raw_sum" ] || fail "raw.bin: the resets did not restore the image"

floor=${seconds[dd]}
put=${seconds[put-large]}
small=${seconds[put-small]}
rebuilt=${seconds[rebuild]}
appended=${seconds[append]}
row() { printf '%-46s %10.4f %9.1fx\n' "$1" "$2" "$(quotient "$2" "$floor")"; }
echo
printf '%-46s %10s %10s\n' operation "median s" "vs dd"
row "repack put, 1 MiB in place, $((large_size / mib)) MiB image" "$put"
row "dd conv=notrunc,fsync, same bytes and offset" "$floor"
row "xorriso rebuild (-indev/-outdev/-map)" "$rebuilt"
row "xorriso appended session (-dev/-map)" "$appended"
row "repack put, 1 MiB in place, $((small_size / mib)) MiB image" "$small"
# Start-up and reading alone, to tell them from the journalled writes.
row "repack ls /DATA (start and read, no write)" "${seconds[ls]}"
row "repack put, 1 MiB, UDF bridge, $(($(stat -c %s bridge.iso) / mib)) MiB image" "${seconds[put-bridge]}"
row "repack put, 1 MiB, raw .bin, $(($(stat -c %s raw.bin) / mib)) MiB image" "${seconds[put-raw]}"

# aim TEXT HOLDS FIGURE: one line saying whether an aim is met.
aim() {
  local verdict=missed
  if [ "$2" = yes ]; then verdict=met; fi
  printf '%-6s %s (%s)\n' "$verdict" "$1" "$3"
}
yes_if() { if "$@"; then echo yes; else echo no; fi; }
size_ratio=$(quotient "$put" "$small")
if at_most "$size_ratio" 1; then size_ratio=$(quotient "$small" "$put"); fi
echo
aim "put within 3x of the dd floor" "$(yes_if at_most "$(quotient "$put" "$floor")" 3)" \
  "$(printf '%.1fx' "$(quotient "$put" "$floor")")"
aim "put at least 100x faster than the rebuild" "$(yes_if at_most 100 "$(quotient "$rebuilt" "$put")")" \
  "$(printf '%.0fx' "$(quotient "$rebuilt" "$put")")"
aim "put faster than the appended session" "$(yes_if below "$put" "$appended")" \
  "$(printf '%.1fx' "$(quotient "$appended" "$put")")"
aim "image size makes no difference, within 1.5x" "$(yes_if at_most "$size_ratio" 1.5)" \
  "$(printf '%.2fx' "$size_ratio")"
