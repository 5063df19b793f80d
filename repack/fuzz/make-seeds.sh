#!/usr/bin/env bash
# Makes the fuzzer's seed corpus: small images from genisoimage and xorriso
# that between them carry every structure the reader knows (plain ISO 9660,
# Joliet, Rock Ridge, ISO 9660:1999, El Torito, hard links, deep and long
# names, empty files) and one it refuses (UDF).
#
# With KILLABLE set to the tests' repack_killable (build/tests/repack/),
# it also makes journal_fuzz's seeds: journals left by puts stopped at
# several points, each packed with the image as the stop left it.
#
#   [KILLABLE=build/tests/repack/repack_killable] repack/fuzz/make-seeds.sh FOLDER
set -euo pipefail
out=${1:?usage: make-seeds.sh FOLDER}
mkdir -p "$out"
out=$(cd "$out" && pwd)
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

mkdir -p "$tree/DATA/DEEP/ER/STILL/DEEPER/AND/MORE/LEVELS/HERE" "$tree/BOOT"
printf 'logo\n' > "$tree/DATA/LOGO.INT"
printf 'a file with a long name\n' > "$tree/DATA/a file with a long name.text"
printf 'deep\n' > "$tree/DATA/DEEP/ER/STILL/DEEPER/AND/MORE/LEVELS/HERE/LEAF.TXT"
: > "$tree/DATA/EMPTY.BIN"
: > "$tree/DATA/EMPTY2.BIN"
printf 'noext\n' > "$tree/README"
head -c 5000 /dev/zero | tr '\0' 'x' > "$tree/DATA/TWOSECT.BIN"
ln "$tree/DATA/LOGO.INT" "$tree/DATA/LOGOLINK.INT"
head -c 2048 /dev/zero | tr '\0' 'b' > "$tree/BOOT/BOOT.IMG"
head -c 4096 /dev/zero | tr '\0' 'e' > "$tree/BOOT/EFI.IMG"

# genisoimage: name, then its options; no padding keeps the seeds small.
while read -r name options; do
  # shellcheck disable=SC2086  # the options are words on purpose
  genisoimage -quiet -no-pad -V SEED $options -o "$out/$name.iso" "$tree"
done <<'LIST'
plain -iso-level 1 -D
joliet -J -D
rockridge -R
joliet-rockridge -J -R
iso1999 -iso-level 4 -R
eltorito -R -J -b BOOT/BOOT.IMG -c BOOT/BOOT.CAT -no-emul-boot -boot-load-size 4
udf -udf -D
LIST

xorriso -no_rc -outdev "$out/xorriso-hardlinks.iso" -padding 0 -hardlinks on \
  -joliet on -map "$tree" / > /dev/null 2>&1
xorriso -no_rc -outdev "$out/xorriso-eltorito.iso" -padding 0 -joliet on \
  -map "$tree" / -boot_image any bin_path=/BOOT/BOOT.IMG \
  -boot_image any cat_path=/BOOT/BOOT.CAT -boot_image any load_size=2048 \
  > /dev/null 2>&1
# A second boot image makes a catalog with a section header and entry.
xorriso -no_rc -outdev "$out/xorriso-eltorito-sections.iso" -padding 0 \
  -map "$tree" / -boot_image any bin_path=/BOOT/BOOT.IMG \
  -boot_image any cat_path=/BOOT/BOOT.CAT -boot_image any next \
  -boot_image any efi_path=/BOOT/EFI.IMG > /dev/null 2>&1
# A 2048-byte-sector image as raw sectors of MODE (1, or 2 for Mode 2
# Form 1). The reader does not check EDC and ECC, so they stay zero.
raw_image() {
  local source=$1 mode=$2 sectors lba address tail=288
  sectors=$(($(stat -c %s "$source") / 2048))
  [ "$mode" = 2 ] && tail=280
  for ((lba = 0; lba < sectors; lba++)); do
    address=$((lba + 150))
    printf '\x00\xff\xff\xff\xff\xff\xff\xff\xff\xff\xff\x00'
    # Minute, second and frame in BCD, which for 0 to 99 are the decimal digits.
    printf "$(printf '\\x%02d\\x%02d\\x%02d\\x%02d' $((address / 4500)) $((address / 75 % 60)) $((address % 75)) "$mode")"
    [ "$mode" = 2 ] && printf '\x00\x00\x08\x00\x00\x00\x08\x00'
    dd if="$source" bs=2048 skip="$lba" count=1 status=none
    head -c "$tail" /dev/zero
  done
}
raw_image "$out/eltorito.iso" 1 > "$out/raw-mode1.bin"
raw_image "$out/rockridge.iso" 2 > "$out/raw-mode2.bin"

# journal_fuzz's input: the image's length (4 bytes, little-endian), the
# image, the journal.
pack() {
  local image=$1 journal=$2 length
  length=$(stat -c %s "$image")
  printf "$(printf '\\x%02x\\x%02x\\x%02x\\x%02x' $((length & 255)) $((length >> 8 & 255)) \
    $((length >> 16 & 255)) $((length >> 24 & 255)))"
  cat "$image" "$journal"
}
if [ -n "${KILLABLE:-}" ]; then
  work=$(mktemp -d)
  head -c 9000 /dev/zero | tr '\0' 'n' > "$work/larger"
  head -c 3000 /dev/zero | tr '\0' 's' > "$work/smaller"
  for host in larger smaller; do
    for stop in 3000 6000 9000 12000; do
      cp "$out/joliet-rockridge.iso" "$work/disc.iso"
      REPACK_TEST_STOP_AFTER=$stop "$KILLABLE" put "$work/disc.iso" DATA/TWOSECT.BIN "$work/$host" > /dev/null || true
      [ -f "$work/disc.iso.repack-journal" ] || continue
      pack "$work/disc.iso" "$work/disc.iso.repack-journal" > "$out/journal-$host-$stop.journal"
      rm -f "$work/disc.iso.repack-journal"
    done
  done
  rm -rf "$work"
fi
# vcdiff_fuzz's input: deltas by xdelta3 from the target's source (256 KiB
# of i % 251), with each secondary compressor, several windows and small
# source windows.
python3 -c 'import sys; sys.stdout.buffer.write(bytes(i % 251 for i in range(256 << 10)))' > "$tree/vcdiff-source.bin"
python3 -c '
import random, sys
source = bytes(i % 251 for i in range(256 << 10))
pick = random.Random(1)
vocabulary = [bytes(pick.choice(b"etaoinshrdlu") for _ in range(pick.randrange(2, 8))) for _ in range(300)]
words = b" ".join(pick.choice(vocabulary) for _ in range(6000))
sys.stdout.buffer.write(source[200000:] + words + source[:150000] + words[:5000] + b"xyz" * 2000)
' > "$tree/vcdiff-target.bin"
while read -r name options; do
  # shellcheck disable=SC2086  # the options are words on purpose
  xdelta3 -e -f $options -s "$tree/vcdiff-source.bin" "$tree/vcdiff-target.bin" "$out/$name.vcdiff"
done <<'LIST'
vcdiff-lzma -S lzma -W 65536
vcdiff-djw -S djw9
vcdiff-fgk -S fgk
vcdiff-none -S none -B 524288 -W 16384
vcdiff-unchecked -S none -n -A
LIST
ls -l "$out"
