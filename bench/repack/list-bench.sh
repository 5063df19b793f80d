#!/usr/bin/env bash
# What `repack ls -R` reads of a CD-sized raw Mode 2 image (PlayStation
# layout: Form 1 files and a few XA and STR files) to fill its form2
# column: the bytes it reads, counted by the kernel (rchar of
# /proc/PID/io, which takes in the reads of a child once it is waited
# for), against the image's size, and the time it takes. Two rows: records
# with CD-ROM XA attributes, which decide the column without a read, and
# the same files without them, where every file is read up to its first
# Form 2 sector (every Form 1 file to its end).
#
#   bench/repack/list-bench.sh [--tool REPACK] [--work FOLDER] [--runs N]
#                              [--megabytes N]
#
# REPACK defaults to build/bin/repack.exe under the source tree. --megabytes
# is the size of the files (default 700, a CD), --runs the runs of each
# row's timing (default 5). The images (twice that size, raw) live in a
# temporary folder made inside FOLDER (default: $TMPDIR, or the system's
# temporary folder), removed at the end.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
runs=5
megabytes=700
readonly aim_percent=5

usage() { echo "usage: list-bench.sh [--tool REPACK] [--work FOLDER] [--runs N] [--megabytes N]"; }
extra_option() {
  case $1 in
    --megabytes) megabytes=${2:?$(usage)}; check_count --megabytes "$megabytes" ;;
    *) return 1 ;;
  esac
}

parse_options "$@"
start_work genisoimage
raw_maker=$(dirname "$tool")/repack-make-raw
[ -x "$raw_maker" ] || fail "$raw_maker: no raw image maker beside the tool (it is built with it)"

# The files: 2 MB ones, 20 to a folder.
echo "building the images of $megabytes MB of files"
mkdir tree
random_file block.dat $((2 * 1000000))
for ((i = 0; i < megabytes / 2; i++)); do
  folder=$(printf 'tree/d%02d' $((i / 20)))
  mkdir -p "$folder"
  cp block.dat "$folder/$(printf 'f%03d.dat' "$i")"
done
rm block.dat
genisoimage -quiet -XA -o xa.iso tree
genisoimage -quiet -o plain.iso tree
rm -rf tree
"$raw_maker" xa.iso xa.bin mode2 >/dev/null
"$raw_maker" plain.iso plain.bin mode2 >/dev/null
rm xa.iso plain.iso
sync

# read_bytes COMMAND...: the bytes COMMAND reads, by rchar of a subshell
# that runs it and then reads its own counter (from a command substitution,
# a process of its own, so by the subshell's number).
read_bytes() {
  (
    shell=$BASHPID
    read_counter() { local key value; while read -r key value; do [ "$key" = rchar: ] && echo "$value"; done < "/proc/$shell/io"; }
    before=$(read_counter)
    "$@" >/dev/null
    after=$(read_counter)
    echo $((after - before))
  )
}

printf '%-58s %14s %14s %8s %10s %6s\n' row "bytes read" "image bytes" share "seconds" "aim"
for image in xa plain; do
  bytes=$(read_bytes "$tool" ls -R "$image.bin")
  size=$(stat -c %s "$image.bin")
  seconds=$(for ((r = 0; r < runs; r++)); do start=$(now); "$tool" ls -R "$image.bin" >/dev/null; elapsed "$start" "$(now)"; echo; done | median)
  percent=$(awk -v a="$bytes" -v b="$size" 'BEGIN { printf "%.3f", 100 * a / b }')
  if [ "$image" = xa ]; then
    label="ls -R, records with XA attributes"
    verdict=$(yes_if below "$percent" "$aim_percent")
  else
    label="ls -R, records without XA attributes (files read)"
    verdict=-
  fi
  printf '%-58s %14s %14s %7s%% %10s %6s\n' "$label" "$bytes" "$size" "$percent" "$seconds" "$verdict"
done
echo "aim: ls -R of a CD-sized raw image with XA attributes reads under $aim_percent% of it"
