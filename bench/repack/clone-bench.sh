#!/usr/bin/env bash
# Times a put of 2 GB in place on file systems made on loop files for the
# run (XFS with reflink, btrfs; ext4 to compare), where the journal keeps
# the old bytes as a clone of the image's blocks, against a bare overwrite
# of the same bytes (dd conv=notrunc,fsync) and against the journalled
# floor (the old bytes to a new file with fsync and its removal, then the
# overwrite). Needs root and loop devices.
#
#   bench/repack/clone-bench.sh [--tool REPACK] [--work FOLDER] [--runs N]
#                               [--systems xfs,btrfs,ext4]
#
# The loop files (about 7 GB each, one at a time) and the images live in a
# temporary folder made inside FOLDER (default: $TMPDIR, or the system's
# temporary folder), removed at the end. --runs defaults to 3.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
runs=3
systems=xfs,btrfs

usage() { echo "usage: clone-bench.sh [--tool REPACK] [--work FOLDER] [--runs N] [--systems xfs,btrfs,ext4]"; }
extra_option() {
  case $1 in
    --systems) systems=${2:?$(usage)} ;;
    *) return 1 ;;
  esac
}

parse_options "$@"
start_work genisoimage isoinfo dd truncate losetup mount mkfs.xfs mkfs.btrfs mkfs.ext4
readonly gb=1000000000 bytes=$((2 * 1000000000))
device=

unmount() {
  cd "$work"
  if [ -n "$device" ]; then
    umount mnt || true
    losetup --detach "$device" || true
    device=
  fi
  rm -f drive.img
}
trap 'unmount; rm -rf "$work"' EXIT

# mount_system NAME: a fresh file system of that kind mounted at mnt.
mount_system() {
  truncate -s $((7 * gb)) drive.img
  case $1 in
    xfs) mkfs.xfs -q -m reflink=1 drive.img ;;
    btrfs) mkfs.btrfs -q drive.img ;;
    ext4) mkfs.ext4 -q drive.img ;;
    *) fail "--systems: no file system '$1' (xfs, btrfs, ext4)" ;;
  esac
  device=$(losetup --find --show drive.img)
  mkdir -p mnt
  mount "$device" mnt
  cd mnt
}

bench_system() {
  local offset sum
  echo; echo "building the image on $1"
  mount_system "$1"
  random_file big-new.bin $bytes
  mkdir -p tree/DATA
  truncate -s $bytes tree/DATA/BIG.BIN
  head -c 4096 /dev/urandom > tree/DATA/TAIL.BIN
  genisoimage -quiet -R -J -V BENCH -o big.iso tree
  rm -rf tree
  sync big.iso
  offset=$(($(isoinfo -l -i big.iso | awk 'index($0, " BIG.BIN;1") { gsub(/\[/, ""); print $(NF-2); exit }') * 2048))
  sum=$(md5sum < big.iso)

  zero_big() { dd if=/dev/zero of=big.iso bs=$mib count=$bytes seek="$offset" iflag=count_bytes oflag=seek_bytes conv=notrunc,fsync status=none; }
  put_2gb() { "$tool" put big.iso /DATA/BIG.BIN big-new.bin > put.log 2>&1 || fail "big.iso: repack put failed: $(tail -n 1 put.log)"; }
  dd_2gb() { dd if=big-new.bin of=big.iso bs=$mib seek="$offset" oflag=seek_bytes conv=notrunc,fsync status=none; }
  journal_2gb() {
    dd if=big.iso of=journal.bin bs=$mib skip="$offset" count=$bytes iflag=skip_bytes,count_bytes conv=fsync status=none
    remove_synced journal.bin
  }

  put_2gb
  cmp -s -n $bytes -i "$offset:0" big.iso big-new.bin || fail "big.iso: after repack put the file's sectors do not hold the replacement"
  zero_big
  measure "put-$1" put_2gb zero_big
  measure "dd-$1" dd_2gb zero_big
  measure "journal-$1" journal_2gb :
  time_rounds "$runs"
  [ "$(md5sum < big.iso)" = "$sum" ] || fail "big.iso: not as made after the runs"

  local floor
  floor=$(awk -v a="${seconds[journal-$1]}" -v b="${seconds[dd-$1]}" 'BEGIN { printf "%.6f", a + b }')
  seconds[floor-$1]=$floor
  spread[floor-$1]=-
  table_head "dd on $1"
  row "repack put, 2 GB in place" "put-$1" "dd-$1"
  row "dd conv=notrunc,fsync, same bytes and offset" "dd-$1" "dd-$1"
  row "journalled floor (dd to a new file, rm; then dd)" "floor-$1" "dd-$1"
  echo
  aim "put on $1 within 1.5x of the bare overwrite" \
    "$(yes_if at_most "$(quotient "${seconds[put-$1]}" "${seconds[dd-$1]}")" 1.5)" \
    "$(ratio "${seconds[put-$1]}" "${seconds[dd-$1]}")"
  printf '%-6s %s (%s)\n' info "put on $1 against its journalled floor" "$(ratio "${seconds[put-$1]}" "$floor")"
  rm -f ./*.iso ./*.bin ./*.log
  unmount
}

for system in ${systems//,/ }; do bench_system "$system"; done
