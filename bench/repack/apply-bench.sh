#!/usr/bin/env bash
# Applying a patch of a 50 MB change (50 stretches of 1 MB spread over the
# image) to a 4 GB image in place, against xdelta3 writing the whole
# patched image as a second file:
#   xdelta3    xdelta3 -d -s IMAGE PATCH OUT, its output flushed inside its
#              time (the patch made by xdelta3 -e, as a user gets it)
#   apply      repack apply IMAGE PATCH, the same patch
#   apply-ppf  repack apply IMAGE PPF, a PPF 3.0 patch (with undo data) of
#              the same change
# The page cache is dropped before each run (as root; else a line says it
# was not), so that every run reads the image from the disc. Each row gives
# its time, peak memory and peak extra disk use (sampled while it runs), and
# each result is compared with the changed image. Aims: apply at least 3x
# faster than xdelta3, extra disk at most the changed bytes plus the
# journal, peak memory under 96 MiB.
#
#   bench/repack/apply-bench.sh [--tool REPACK] [--work FOLDER] [--runs N] [--size-mb N]
#
# REPACK defaults to build/bin/repack.exe under the source tree. Everything
# lives in a temporary folder made inside FOLDER (default: $TMPDIR, or the
# system's temporary folder) and removed at the end; it needs about 2.1
# times the image's size. --size-mb defaults to 4096; with less room the
# image is halved until it fits, and a line says so. The rows run in
# rounds (--runs, 3 by default), as the disc's speed drifts on a shared
# machine; each row gives its median time, and the highest memory and
# disc use of its runs.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
size_mb=4096
runs=3

usage() { echo "usage: apply-bench.sh [--tool REPACK] [--work FOLDER] [--runs N] [--size-mb N]"; }
extra_option() {
  case $1 in
    --size-mb) size_mb=$2; check_count --size-mb "$size_mb" ;;
    *) return 1 ;;
  esac
}

parse_options "$@"
start_work xdelta3 python3 md5sum /usr/bin/time
tool_has 'repack apply' || fail "$tool: the tool has no apply"

readonly stretches=50 stretch_bytes=$mib
while [ $((size_mb * mib / 10 * 21)) -gt "$(free_bytes)" ] && [ "$size_mb" -gt 256 ]; do size_mb=$((size_mb / 2)); done
[ $((size_mb * mib / 10 * 21)) -le "$(free_bytes)" ] || fail "not enough free space for even a 256 MB image"
image_bytes=$((size_mb * mib))
echo "image of $size_mb MiB ($image_bytes bytes), $stretches changed stretches of $stretch_bytes bytes"

echo "making the image, the changed copy and the patches"
random_file original.img "$image_bytes"
cp original.img changed.img
offsets=()
for ((i = 0; i < stretches; i++)); do
  offset=$((i * (image_bytes / stretches) + 12345))
  offsets+=("$offset")
  head -c "$stretch_bytes" /dev/urandom | dd of=changed.img bs=1M seek="$offset" oflag=seek_bytes conv=notrunc status=none
done
sync changed.img
original_sum=$(md5sum < original.img)
changed_sum=$(md5sum < changed.img)
start=$(now)
xdelta3 -e -f -s original.img changed.img change.xdelta
echo "xdelta3 -e took $(elapsed "$start" "$(now)") s; the patch is $(stat -c %s change.xdelta) bytes"
# A PPF 3.0 patch with its validation block and undo data, written from the
# format (Debian has no PPF writer): records of at most 255 bytes.
python3 - original.img changed.img change.ppf "$stretch_bytes" "${offsets[@]}" <<'EOF'
import struct, sys
original, changed, out, length = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
offsets = [int(o) for o in sys.argv[5:]]
with open(original, 'rb') as old, open(changed, 'rb') as new, open(out, 'wb') as ppf:
    old.seek(0x9320)
    ppf.write(b'PPF30' + bytes([2]) + b'apply-bench'.ljust(50) + bytes([0, 1, 1, 0]) + old.read(1024))
    for offset in offsets:
        old.seek(offset); new.seek(offset)
        before, after = old.read(length), new.read(length)
        for at in range(0, length, 255):
            piece = after[at:at + 255]
            ppf.write(struct.pack('<QB', offset + at, len(piece)) + piece + before[at:at + 255])
EOF
echo "the PPF patch is $(stat -c %s change.ppf) bytes"
remove_synced changed.img

drop_caches() {
  sync
  if ! { echo 3 > /proc/sys/vm/drop_caches; } 2>/dev/null; then
    [ -n "${warned_cache:-}" ] || echo "the page cache cannot be dropped here (not root): runs may read from memory"
    warned_cache=1
  fi
}

# run_row NAME COMMAND...: drops the cache, runs COMMAND once timed, with
# its peak memory and the peak of the working folder's disc use beyond
# what it was before; appends the seconds to times-NAME.txt and keeps the
# highest memory and disc use.
declare -A row_disk
run_row() {
  local name=$1 before pid peak_disk used start end memory
  shift
  drop_caches
  before=$(du -s -B1 . | cut -f1)
  start=$(now)
  /usr/bin/time -f %M -o "peak-$name.txt" "$@" > "$name.log" 2>&1 &
  pid=$!
  peak_disk=0
  while kill -0 "$pid" 2>/dev/null; do
    used=$(du -s -B1 . 2>/dev/null | cut -f1)
    [ "$used" -gt "$peak_disk" ] && peak_disk=$used
    sleep 0.05
  done
  wait "$pid" || fail "$name: $1 failed: $(tail -n 1 "$name.log")"
  end=$(now)
  elapsed "$start" "$end" >> "times-$name.txt"
  echo >> "times-$name.txt"
  used=$((peak_disk > before ? peak_disk - before : 0))
  [ "$used" -gt "${row_disk[$name]:-0}" ] && row_disk[$name]=$used
  memory=$(awk '{ printf "%.1f", $1 / 1024 }' "peak-$name.txt")
  below "${peak_mib[$name]:-0}" "$memory" && peak_mib[$name]=$memory
  return 0
}

expect_sum() {
  [ "$(md5sum < "$1")" = "$2" ] || fail "$1: not the image the patch makes ($3)"
}

# The image back as it was, by the PPF patch's undo data (not timed).
undo_change() {
  "$tool" apply --undo original.img change.ppf > undo.log 2>&1 || fail "repack apply --undo failed: $(tail -n 1 undo.log)"
  expect_sum original.img "$original_sum" "repack apply --undo"
}

echo "timing $runs runs of each"
for ((round = 0; round < runs; round++)); do
  run_row xdelta3 sh -c 'xdelta3 -d -f -s original.img change.xdelta out.img && sync out.img'
  expect_sum out.img "$changed_sum" xdelta3
  remove_synced out.img
  run_row apply "$tool" apply original.img change.xdelta
  expect_sum original.img "$changed_sum" "repack apply"
  undo_change
  run_row apply-ppf "$tool" apply original.img change.ppf
  expect_sum original.img "$changed_sum" "repack apply of the PPF patch"
  undo_change
done
for name in xdelta3 apply apply-ppf; do seconds[$name]=$(median < "times-$name.txt"); done

changed_bytes=$((stretches * stretch_bytes))
# The journal of the change: the original bytes, and a checksum of every
# 512-byte unit; its header is a few hundred bytes.
journal_bytes=$((changed_bytes + changed_bytes / 512 * 4 + 4096))
printf '%-10s %10s %12s %16s\n' row seconds "peak MiB" "extra disk"
for name in xdelta3 apply apply-ppf; do
  printf '%-10s %10.2f %12s %16s\n' "$name" "${seconds[$name]}" "${peak_mib[$name]}" "${row_disk[$name]}"
done
echo "changed bytes $changed_bytes, their journal about $journal_bytes bytes; the image $image_bytes bytes"
aim "apply at least 3x faster than xdelta3" "$(yes_if at_most "$(quotient "${seconds[apply]}" 1)" \
  "$(quotient "${seconds[xdelta3]}" 3)")" "$(ratio "${seconds[xdelta3]}" "${seconds[apply]}")"
for name in apply apply-ppf; do
  aim "$name extra disk at most the changed bytes and the journal" \
    "$(yes_if at_most "${row_disk[$name]}" $((changed_bytes + journal_bytes)))" "${row_disk[$name]} bytes"
  aim "$name peak memory under 96 MiB" "$(yes_if below "${peak_mib[$name]}" 96)" "${peak_mib[$name]} MiB"
done
