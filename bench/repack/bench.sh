#!/usr/bin/env bash
# Times `repack` against the cheapest way to write or read the same bytes,
# each row's ratio taken within the same run, and prints tables of medians,
# peak resident memory and the aims. Four groups of rows (--rows picks some):
#   1mib    put of a 1 MiB file inside a ~1 GiB image against dd with fsync at
#           the file's offset, an xorriso rebuild and an appended xorriso
#           session; the same put on a ~10 MiB image, on a UDF bridge image
#           and on a CD-sized image turned into raw 2352-byte sectors
#   raw     put of a 600 MB file in place in a raw .bin image against dd
#           writing the same raw sectors, and against its journalled floor
#   2gb     put of a 2 GB file in place, a relocating put of 2.2 GB and a get
#           of 2 GB against dd with fsync, dd appending, and cp + sync; and
#           the in-place put against its journalled floor (the old bytes
#           to a new file with fsync and its removal, then the overwrite)
#   memory  peak resident memory of put for 1 MiB, 10 MB, 200 MB and 2 GB
#   psx     put --raw of a 100 MB interleaved STR (2336-byte sectors) in place
#           in a raw Mode 2 .bin against dd writing the same raw sectors, and
#           against its journalled floor; put --shift-tracks of a file that
#           grows a data track past 300 MB of audio in the same .bin against
#           its journalled floor (the audio saved with dd to a new file,
#           flushed and removed, then written at its new place); the same
#           with the data track ending in a 150-sector Form 2 postgap, as
#           PlayStation discs are pressed, which the moved file goes after
#
#   bench/repack/bench.sh [--tool REPACK] [--work FOLDER] [--runs N]
#                         [--big-runs N] [--rows 1mib,raw,2gb,memory,psx]
#
# REPACK defaults to build/bin/repack.exe under the source tree. The images
# live in a temporary folder made inside FOLDER (default: $TMPDIR, or the
# system's temporary folder) and removed at the end; the 1mib rows need
# about 4 GiB, the raw rows about 4.5 GB, the 2gb rows about 11 GB (they
# are skipped, with a line saying so, when there is less). --runs is for
# the 1mib rows (default 11), --big-runs for the others (default 3).
# Every run starts from the same image: the untimed reset writes the original
# bytes back (put, dd), removes the output (rebuild, get), or cuts the
# appended data off and restores the sectors before the file that it
# rewrote (append, relocation). Each reset and each timed step leaves no
# dirty page behind, so no fsync in a timed step pays for an earlier step's
# writes.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
runs=11
big_runs=3
rows=1mib,raw,2gb,memory,psx

usage() { echo "usage: bench.sh [--tool REPACK] [--work FOLDER] [--runs N] [--big-runs N] [--rows 1mib,raw,2gb,memory,psx]"; }
extra_option() {
  case $1 in
    --big-runs) big_runs=${2:?$(usage)}; check_count --big-runs "$big_runs" ;;
    --rows) rows=${2:?$(usage)} ;;
    *) return 1 ;;
  esac
}

parse_options "$@"
for group in ${rows//,/ }; do
  case $group in 1mib|raw|2gb|memory|psx) ;; *) fail "--rows: no group '$group' (1mib, raw, 2gb, memory, psx)" ;; esac
done
wanted() { [[ ,$rows, == *",$1,"* ]]; }
start_work genisoimage isoinfo xorriso dd truncate /usr/bin/time
raw_maker=$(dirname "$tool")/repack-make-raw
[ -x "$raw_maker" ] || fail "$raw_maker: no raw image maker beside the tool (it is built with it)"

readonly head_bytes=65536   # sectors 0 to 31, where xorriso rewrites the descriptors
readonly gb=1000000000

# make_image IMAGE TREE [OPTION]...: the image of TREE (then removed);
# further arguments go to genisoimage.
make_image() {
  genisoimage -quiet -R -J "${@:3}" -V BENCH -o "$1" "$2"
  rm -rf "$2"
  sync "$1"
}

# image_lba IMAGE NAME: the first sector of /DATA/NAME, from isoinfo's
# "[ LBA flags]" column.
image_lba() {
  local lba
  lba=$(isoinfo -l -i "$1" | awk -v name=" $2;1" 'index($0, name) { gsub(/\[/, ""); print $(NF-2); exit }')
  [ -n "$lba" ] || fail "$1: isoinfo does not list /DATA/$2"
  echo "$lba"
}
data_offset() { echo $(($(image_lba "$@") * 2048)); }

# repack_put IMAGE PATH HOST
repack_put() {
  "$tool" put "$1" "$2" "$3" > put.log 2>&1 || fail "$1: repack put failed: $(tail -n 1 put.log)"
}

# dd_write IMAGE SOURCE OFFSET: the floor of every write, flushed.
dd_write() {
  dd if="$2" of="$1" bs=$mib seek="$3" oflag=seek_bytes conv=notrunc,fsync status=none
}

# zero_fill IMAGE OFFSET BYTES
zero_fill() {
  dd if=/dev/zero of="$1" bs=$mib count="$3" seek="$2" iflag=count_bytes oflag=seek_bytes \
    conv=notrunc,fsync status=none
}

# same_bytes IMAGE OFFSET FILE: whether the image holds FILE at OFFSET.
same_bytes() { cmp -s -n "$(stat -c %s "$3")" -i "$2:0" "$1" "$3"; }

# Puts the image back as it was before data was appended to it: its length,
# and HEAD, a copy of the sectors from the start that the append rewrote.
cut_back() {
  truncate -s "$2" "$1"
  dd if="$3" of="$1" conv=notrunc,fsync status=none
}

# journal_of IMAGE OFFSET BYTES: what a journal of an overwrite costs at
# the least: the old bytes written to a new file, flushed, and removed once
# the put is done.
journal_of() {
  dd if="$1" of=journal.bin bs=$mib skip="$2" count="$3" iflag=skip_bytes,count_bytes conv=fsync status=none
  remove_synced journal.bin
}

# against_journalled_floor TEXT PUT JOURNAL OVERWRITE: one line with the
# put's ratio to the sum of the two floors, the journal and the overwrite.
against_journalled_floor() {
  local floor
  floor=$(awk -v a="${seconds[$3]}" -v b="${seconds[$4]}" 'BEGIN { printf "%.6f", a + b }')
  printf '%-6s %s (%s)\n' info "$1 against its journalled floor, the two dd rows above" "$(ratio "${seconds[$2]}" "$floor")"
}

verify_image() {
  [ "$(md5sum < "$1")" = "$2" ] || fail "$1: the resets did not restore the image"
}

bench_1mib() {
  local large_size small_size large_offset large_sum small_sum bridge_sum raw_sum tree
  head -c $mib /dev/urandom > original.bin
  head -c $mib /dev/urandom > replacement.bin
  echo "building the 1 MiB rows' images"
  # An image holding a filler of FILLER_MIB MiB and the 1 MiB file to replace.
  one_mib_image() {
    tree=tree-$1
    mkdir -p "$tree/DATA"
    head -c $(($2 * mib)) /dev/zero > "$tree/FILLER.BIN"
    cp original.bin "$tree/DATA/PATCH.BIN"
    make_image "$1" "$tree" "${@:3}"
  }
  one_mib_image large.iso 1023
  one_mib_image small.iso 9
  one_mib_image bridge.iso 1023 -udf
  one_mib_image cd.iso 699
  "$raw_maker" cd.iso raw.bin mode1 > raw.log || fail "cd.iso: cannot make its raw twin: $(tail -n 1 raw.log)"
  rm cd.iso
  sync raw.bin
  bridge_sum=$(md5sum < bridge.iso)
  raw_sum=$(md5sum < raw.bin)
  large_size=$(stat -c %s large.iso)
  small_size=$(stat -c %s small.iso)
  large_offset=$(data_offset large.iso PATCH.BIN)
  large_sum=$(md5sum < large.iso)
  small_sum=$(md5sum < small.iso)
  dd if=large.iso of=large.iso.head bs=$head_bytes count=1 status=none

  # One untimed put first: checks that the tool writes the right bytes.
  peak put-large "$tool" put large.iso /DATA/PATCH.BIN replacement.bin
  same_bytes large.iso "$large_offset" replacement.bin \
    || fail "large.iso: after repack put the file's sectors do not hold the replacement"
  repack_put large.iso /DATA/PATCH.BIN original.bin

  put_large() { repack_put large.iso /DATA/PATCH.BIN replacement.bin; }
  unput_large() { repack_put large.iso /DATA/PATCH.BIN original.bin; }
  put_small() { repack_put small.iso /DATA/PATCH.BIN replacement.bin; }
  unput_small() { repack_put small.iso /DATA/PATCH.BIN original.bin; }
  dd_large() { dd_write large.iso replacement.bin "$large_offset"; }
  undd_large() { dd_write large.iso original.bin "$large_offset"; }
  rebuild_large() {
    xorriso -indev large.iso -outdev rebuilt.iso -map replacement.bin /DATA/PATCH.BIN > xorriso.log 2>&1 \
      || fail "large.iso: xorriso rebuild failed: $(tail -n 1 xorriso.log)"
  }
  remove_rebuilt() { remove_synced rebuilt.iso; }
  append_large() {
    xorriso -dev large.iso -map replacement.bin /DATA/PATCH.BIN > xorriso.log 2>&1 \
      || fail "large.iso: xorriso append failed: $(tail -n 1 xorriso.log)"
  }
  cut_large() { cut_back large.iso "$large_size" large.iso.head; }
  put_bridge() { repack_put bridge.iso /DATA/PATCH.BIN replacement.bin; }
  unput_bridge() { repack_put bridge.iso /DATA/PATCH.BIN original.bin; }
  put_raw() { repack_put raw.bin /DATA/PATCH.BIN replacement.bin; }
  unput_raw() { repack_put raw.bin /DATA/PATCH.BIN original.bin; }
  list_large() { "$tool" ls large.iso /DATA > /dev/null || fail "large.iso: repack ls failed"; }

  measure put-large put_large unput_large
  measure dd dd_large undd_large
  measure rebuild rebuild_large remove_rebuilt
  measure append append_large cut_large
  measure put-small put_small unput_small
  measure ls list_large :
  measure put-bridge put_bridge unput_bridge
  measure put-raw put_raw unput_raw
  time_rounds "$runs"

  verify_image large.iso "$large_sum"
  verify_image small.iso "$small_sum"
  verify_image bridge.iso "$bridge_sum"
  verify_image raw.bin "$raw_sum"

  local put=${seconds[put-large]}
  local small=${seconds[put-small]}
  local size_ratio
  table_head dd
  row "repack put, 1 MiB in place, $((large_size / mib)) MiB image" put-large dd
  row "dd conv=notrunc,fsync, same bytes and offset" dd dd
  row "xorriso rebuild (-indev/-outdev/-map)" rebuild dd
  row "xorriso appended session (-dev/-map)" append dd
  row "repack put, 1 MiB in place, $((small_size / mib)) MiB image" put-small dd
  # Start-up and reading alone, to tell them from the journalled writes.
  row "repack ls /DATA (start and read, no write)" ls dd
  row "repack put, 1 MiB, UDF bridge, $(($(stat -c %s bridge.iso) / mib)) MiB image" put-bridge dd
  row "repack put, 1 MiB, raw .bin, $(($(stat -c %s raw.bin) / mib)) MiB image" put-raw dd

  size_ratio=$(quotient "$put" "$small")
  if at_most "$size_ratio" 1; then size_ratio=$(quotient "$small" "$put"); fi
  echo
  aim "put within 3x of the dd floor" "$(yes_if at_most "$(quotient "$put" "${seconds[dd]}")" 3)" \
    "$(ratio "$put" "${seconds[dd]}")"
  aim "put at least 100x faster than the rebuild" \
    "$(yes_if at_most 100 "$(quotient "${seconds[rebuild]}" "$put")")" "$(ratio "${seconds[rebuild]}" "$put")"
  aim "put faster than the appended session" "$(yes_if below "$put" "${seconds[append]}")" \
    "$(ratio "${seconds[append]}" "$put")"
  aim "image size makes no difference, within 1.5x" "$(yes_if at_most "$size_ratio" 1.5)" \
    "$(printf '%.2fx' "$size_ratio")"
  rm -f ./*.iso ./*.bin ./*.head
}

# skip_for_space ROWS BYTES: says so and succeeds when there is not room.
skip_for_space() {
  local free
  free=$(free_bytes)
  if [ "$free" -lt "$2" ]; then
    echo
    echo "skipped: the $1 rows need about $(($2 / gb)) GB of temporary space, $work has $((free / gb)) GB"
    return 0
  fi
  return 1
}

bench_raw() {
  local bytes=$((600 * 1000000)) tree=tree-raw lba raw_offset raw_length raw_sum
  skip_for_space raw $((4500 * 1000000)) && return
  echo; echo "building the raw rows' image"
  random_file raw-new.bin $bytes
  mkdir -p "$tree/DATA"
  truncate -s $bytes "$tree/DATA/MOVIE.BIN"
  head -c 4096 /dev/urandom > "$tree/DATA/TAIL.BIN"
  make_image cd.iso "$tree"
  lba=$(image_lba cd.iso MOVIE.BIN)
  "$raw_maker" cd.iso raw.bin mode1 > raw.log || fail "cd.iso: cannot make its raw twin: $(tail -n 1 raw.log)"
  rm cd.iso
  sync raw.bin
  raw_sum=$(md5sum < raw.bin)
  # The raw sectors the put rewrites: before it (the reset) and after (what
  # the floor writes).
  raw_offset=$((lba * 2352))
  raw_length=$((((bytes + 2047) / 2048) * 2352))
  copy_out() { dd if=raw.bin of="$1" bs=$mib skip=$raw_offset count=$raw_length iflag=skip_bytes,count_bytes status=none; }
  copy_out raw-old.sectors
  peak put-raw600 "$tool" put raw.bin /DATA/MOVIE.BIN raw-new.bin
  "$tool" get raw.bin /DATA/MOVIE.BIN raw-check.bin > get.log 2>&1 || fail "raw.bin: repack get failed: $(tail -n 1 get.log)"
  cmp -s raw-check.bin raw-new.bin || fail "raw.bin: after repack put the file does not read back as the replacement"
  rm raw-check.bin
  copy_out raw-new.sectors
  sync raw-old.sectors raw-new.sectors

  put_raw600() { repack_put raw.bin /DATA/MOVIE.BIN raw-new.bin; }
  unput_raw600() { dd_write raw.bin raw-old.sectors "$raw_offset"; }
  dd_raw600() { dd_write raw.bin raw-new.sectors "$raw_offset"; }
  journal_raw600() { journal_of raw.bin "$raw_offset" "$raw_length"; }
  unput_raw600
  measure put-raw600 put_raw600 unput_raw600
  measure dd-raw600 dd_raw600 unput_raw600
  measure journal-raw600 journal_raw600 :
  time_rounds "$big_runs"
  verify_image raw.bin "$raw_sum"

  table_head dd
  row "repack put, 600 MB in place, raw .bin, $(($(stat -c %s raw.bin) / mib)) MiB image" put-raw600 dd-raw600
  row "dd conv=notrunc,fsync, the same raw sectors" dd-raw600 dd-raw600
  row "dd of the old raw sectors to a new file, fsync, rm" journal-raw600 dd-raw600
  echo
  aim "raw put within 4x of its dd floor" \
    "$(yes_if at_most "$(quotient "${seconds[put-raw600]}" "${seconds[dd-raw600]}")" 4)" \
    "$(ratio "${seconds[put-raw600]}" "${seconds[dd-raw600]}")"
  against_journalled_floor "raw put" put-raw600 journal-raw600 dd-raw600
  memory_aim "raw put's peak memory" put-raw600
  rm -f ./*.bin ./*.sectors
}

bench_psx() {
  local sectors=48829 tree=tree-psx lba raw_offset raw_length raw_sum   # 100 MB of 2048-byte sectors
  skip_for_space psx $((1500 * 1000000)) && return
  echo; echo "building the PlayStation rows' image"
  "$raw_maker" --str $sectors str.xa > str.log || fail "cannot write the STR's sectors: $(tail -n 1 str.log)"
  mkdir -p "$tree/DATA"
  truncate -s $((sectors * 2048)) "$tree/DATA/MOVIE.STR"
  head -c 4096 /dev/urandom > "$tree/DATA/TAIL.BIN"
  make_image psx.iso "$tree"
  lba=$(image_lba psx.iso MOVIE.STR)
  "$raw_maker" psx.iso psx.bin mode2 > raw.log || fail "psx.iso: cannot make its raw twin: $(tail -n 1 raw.log)"
  rm psx.iso
  sync psx.bin str.xa
  raw_sum=$(md5sum < psx.bin)
  raw_offset=$((lba * 2352))
  raw_length=$((sectors * 2352))
  copy_out() { dd if=psx.bin of="$1" bs=$mib skip=$raw_offset count=$raw_length iflag=skip_bytes,count_bytes status=none; }
  copy_out psx-old.sectors
  peak put-str100 "$tool" put --raw psx.bin /DATA/MOVIE.STR str.xa
  "$tool" get --raw psx.bin /DATA/MOVIE.STR str-check.xa > get.log 2>&1 || fail "psx.bin: repack get --raw failed: $(tail -n 1 get.log)"
  [ "$(stat -c %s str-check.xa)" = "$(stat -c %s str.xa)" ] || fail "psx.bin: after put --raw the STR does not read back whole"
  rm str-check.xa
  copy_out psx-new.sectors
  sync psx-old.sectors psx-new.sectors

  put_str100() { "$tool" put --raw psx.bin /DATA/MOVIE.STR str.xa > put.log 2>&1 || fail "psx.bin: repack put --raw failed: $(tail -n 1 put.log)"; }
  unput_str100() { dd_write psx.bin psx-old.sectors "$raw_offset"; }
  dd_str100() { dd_write psx.bin psx-new.sectors "$raw_offset"; }
  journal_str100() { journal_of psx.bin "$raw_offset" "$raw_length"; }
  unput_str100
  measure put-str100 put_str100 unput_str100
  measure dd-str100 dd_str100 unput_str100
  measure journal-str100 journal_str100 :
  time_rounds "$big_runs"
  verify_image psx.bin "$raw_sum"

  table_head dd
  row "repack put --raw, 100 MB STR in place, Mode 2 .bin" put-str100 dd-str100
  row "dd conv=notrunc,fsync, the same raw sectors" dd-str100 dd-str100
  row "dd of the old raw sectors to a new file, fsync, rm" journal-str100 dd-str100
  echo
  aim "STR put within 4x of its dd floor" \
    "$(yes_if at_most "$(quotient "${seconds[put-str100]}" "${seconds[dd-str100]}")" 4)" \
    "$(ratio "${seconds[put-str100]}" "${seconds[dd-str100]}")"
  against_journalled_floor "STR put" put-str100 journal-str100 dd-str100
  memory_aim "STR put's peak memory" put-str100
  rm -rf ./*.bin ./*.sectors ./*.xa "$tree"
  bench_shift 0 shift300 "repack put --shift-tracks past 300 MB of audio"
  bench_shift 150 postgap300 "repack put --shift-tracks, Form 2 postgap, 300 MB"
}

# bench_shift POSTGAP NAME LABEL: a data track that ends in POSTGAP empty
# Form 2 sectors grows past them and the audio after it.
bench_shift() {
  local postgap=$1 name=$2 label=$3
  local tree=tree-shift data_sectors audio_sectors=127552 moved audio_offset audio_length sum
  skip_for_space "psx shift" $((2000 * 1000000)) && return
  echo; echo "building the image of the row: $label"
  mkdir -p "$tree/DATA"
  head -c $((8 * mib)) /dev/urandom > "$tree/DATA/MOVIE.BIN"
  head -c 4096 /dev/urandom > "$tree/DATA/FONT.BIN"
  head -c $mib /dev/urandom > font-new.bin
  make_image shift.iso "$tree"
  "$raw_maker" shift.iso data.bin mode2 > raw.log || fail "shift.iso: cannot make its raw twin: $(tail -n 1 raw.log)"
  rm shift.iso
  data_sectors=$(($(stat -c %s data.bin) / 2352))
  "$raw_maker" --postgap "$data_sectors" "$postgap" postgap.raw > raw.log || fail "cannot write the postgap: $(tail -n 1 raw.log)"
  data_sectors=$((data_sectors + postgap))
  audio_offset=$((data_sectors * 2352))
  audio_length=$((audio_sectors * 2352))
  random_file audio.raw $audio_length
  cat data.bin postgap.raw audio.raw > game.bin
  rm data.bin postgap.raw
  printf 'FILE "game.bin" BINARY\r\n  TRACK 01 MODE2/2352\r\n    INDEX 01 00:00:00\r\n  TRACK 02 AUDIO\r\n    INDEX 01 %02d:%02d:%02d\r\n' \
    $((data_sectors / 75 / 60)) $((data_sectors / 75 % 60)) $((data_sectors % 75)) > game.cue
  cp game.bin pristine.bin
  cp game.cue pristine.cue
  sync game.bin pristine.bin audio.raw
  sum=$(md5sum < game.bin)
  moved=$((mib / 2048 + 150))   # the file's sectors and the tail padding

  put_shift() { "$tool" put --shift-tracks game.bin /DATA/FONT.BIN font-new.bin > put.log 2>&1 || fail "game.bin: repack put --shift-tracks failed: $(tail -n 1 put.log)"; }
  unshift() { cp pristine.bin game.bin && cp pristine.cue game.cue && sync game.bin game.cue; }
  journal_shift() { journal_of game.bin "$audio_offset" "$audio_length"; }
  move_shift() { dd_write game.bin audio.raw $(((data_sectors + moved) * 2352)); }
  peak "put-$name" "$tool" put --shift-tracks game.bin /DATA/FONT.BIN font-new.bin
  grep -q "moved track 2 $moved sectors later" "put-$name.log" \
    || fail "game.bin: the put did not move the audio $moved sectors: $(tail -n 1 "put-$name.log")"
  grep -q "to LBA $data_sectors because" "put-$name.log" \
    || fail "game.bin: the file did not move to LBA $data_sectors, after the postgap: $(head -n 1 "put-$name.log")"
  cmp -s -i "$audio_offset:$(((data_sectors + moved) * 2352))" pristine.bin game.bin \
    || fail "game.bin: after the put the audio is not where the cue sheet says, byte for byte"
  unshift
  measure "put-$name" put_shift unshift
  measure "journal-$name" journal_shift :
  measure "move-$name" move_shift unshift
  time_rounds "$big_runs"
  verify_image game.bin "$sum"

  table_head journalled
  row "$label" "put-$name" "journal-$name"
  row "dd of the audio to a new file, fsync, rm" "journal-$name" "journal-$name"
  row "dd conv=notrunc,fsync, the audio at its new place" "move-$name" "journal-$name"
  echo
  local floor
  floor=$(awk -v a="${seconds[journal-$name]}" -v b="${seconds[move-$name]}" 'BEGIN { printf "%.6f", a + b }')
  aim "shift within 1.5x of its journalled floor, the two dd rows above" \
    "$(yes_if at_most "$(quotient "${seconds["put-$name"]}" "$floor")" 1.5)" "$(ratio "${seconds["put-$name"]}" "$floor")"
  memory_aim "shift's peak memory" "put-$name"
  rm -rf ./*.bin ./*.raw ./*.cue "$tree"
}

bench_2gb() {
  local bytes=$((2 * gb)) grown=$((2200 * 1000000)) tree=tree-big offset size sum new_lba
  skip_for_space 2gb $((11 * gb)) && return
  echo; echo "building the 2 GB rows' image"
  random_file big-new.bin $bytes
  random_file grow.bin $grown
  # BIG.BIN, zeros as from fallocate, is followed by TAIL.BIN, so that a
  # larger BIG.BIN cannot grow where it is and relocates.
  mkdir -p "$tree/DATA"
  truncate -s $bytes "$tree/DATA/BIG.BIN"
  head -c 4096 /dev/urandom > "$tree/DATA/TAIL.BIN"
  make_image big.iso "$tree"
  offset=$(data_offset big.iso BIG.BIN)
  [ "$(data_offset big.iso TAIL.BIN)" -gt "$offset" ] || fail "big.iso: genisoimage put TAIL.BIN before BIG.BIN"
  size=$(stat -c %s big.iso)
  sum=$(md5sum < big.iso)
  # A relocation rewrites the records and volume sizes, all before the data.
  head -c "$offset" big.iso > big.head

  zero_big() { zero_fill big.iso "$offset" $bytes; }
  put_2gb() { repack_put big.iso /DATA/BIG.BIN big-new.bin; }
  dd_2gb() { dd_write big.iso big-new.bin "$offset"; }
  journal_2gb() { journal_of big.iso "$offset" $bytes; }
  relocate_2gb() { repack_put big.iso /DATA/BIG.BIN grow.bin; }
  unrelocate_2gb() { cut_back big.iso "$size" big.head; }
  append_2gb() { dd_write big.iso grow.bin "$size"; }
  unappend_2gb() { truncate -s "$size" big.iso && sync big.iso; }
  get_2gb() {
    "$tool" get big.iso /DATA/BIG.BIN out.bin > get.log 2>&1 || fail "big.iso: repack get failed: $(tail -n 1 get.log)"
    sync out.bin
  }
  # cp copies inside the kernel (copy_file_range): no bytes pass through it.
  cp_2gb() { cp big-new.bin out.bin && sync out.bin; }
  unget_2gb() { remove_synced out.bin; }

  # Untimed runs first: they check the tool's bytes and measure its memory.
  peak put-2gb "$tool" put big.iso /DATA/BIG.BIN big-new.bin
  same_bytes big.iso "$offset" big-new.bin || fail "big.iso: after repack put the file's sectors do not hold the replacement"
  zero_big
  peak relocate-2gb "$tool" put big.iso /DATA/BIG.BIN grow.bin
  new_lba=$(image_lba big.iso BIG.BIN)
  [ $((new_lba * 2048)) -ge "$size" ] || fail "big.iso: the 2.2 GB put did not move BIG.BIN to the end (LBA $new_lba)"
  same_bytes big.iso $((new_lba * 2048)) grow.bin || fail "big.iso: after the relocating put LBA $new_lba does not hold the replacement"
  unrelocate_2gb
  peak get-2gb "$tool" get big.iso /DATA/BIG.BIN out.bin
  if [ "$(stat -c %s out.bin)" != $bytes ] || ! cmp -s out.bin /dev/zero -n $bytes; then
    fail "big.iso: repack get wrote the wrong bytes"
  fi
  unget_2gb
  verify_image big.iso "$sum"

  measure put-2gb put_2gb zero_big
  measure dd-2gb dd_2gb zero_big
  measure journal-2gb journal_2gb :
  measure relocate-2gb relocate_2gb unrelocate_2gb
  measure append-2gb append_2gb unappend_2gb
  measure get-2gb get_2gb unget_2gb
  measure cp-2gb cp_2gb unget_2gb
  time_rounds "$big_runs"
  verify_image big.iso "$sum"

  table_head floor
  row "repack put, 2 GB in place, $((size / mib)) MiB image" put-2gb dd-2gb
  row "dd conv=notrunc,fsync, same bytes and offset" dd-2gb dd-2gb
  row "dd of the old bytes to a new file, fsync, rm" journal-2gb dd-2gb
  row "repack put, 2.2 GB, relocated to the end" relocate-2gb append-2gb
  row "dd appending the same bytes, fsync" append-2gb append-2gb
  row "repack get, 2 GB, + sync of the output" get-2gb cp-2gb
  row "cp of a 2 GB file + sync" cp-2gb cp-2gb
  echo
  aim "in-place put within 2.5x of dd" \
    "$(yes_if at_most "$(quotient "${seconds[put-2gb]}" "${seconds[dd-2gb]}")" 2.5)" \
    "$(ratio "${seconds[put-2gb]}" "${seconds[dd-2gb]}")"
  against_journalled_floor "in-place put" put-2gb journal-2gb dd-2gb
  aim "relocating put within 1.5x of dd appending" \
    "$(yes_if at_most "$(quotient "${seconds[relocate-2gb]}" "${seconds[append-2gb]}")" 1.5)" \
    "$(ratio "${seconds[relocate-2gb]}" "${seconds[append-2gb]}")"
  aim "get within 1.5x of cp + sync" \
    "$(yes_if at_most "$(quotient "${seconds[get-2gb]}" "${seconds[cp-2gb]}")" 1.5)" \
    "$(ratio "${seconds[get-2gb]}" "${seconds[cp-2gb]}")"
  memory_aim "relocating put's peak memory" relocate-2gb
  memory_aim "get's peak memory" get-2gb
  rm -f ./*.iso ./*.bin ./*.head
}

bench_memory() {
  local tree=tree-sizes name label peaks=()
  echo
  echo "measuring put's peak memory"
  mkdir -p "$tree/DATA"
  truncate -s 10000000 "$tree/DATA/TEN.BIN"
  truncate -s $((200 * 1000000)) "$tree/DATA/MID.BIN"
  make_image sizes.iso "$tree"
  random_file ten-new.bin 10000000
  random_file mid-new.bin $((200 * 1000000))
  peak put-10mb "$tool" put sizes.iso /DATA/TEN.BIN ten-new.bin
  peak put-200mb "$tool" put sizes.iso /DATA/MID.BIN mid-new.bin
  echo
  printf '%-52s %9s\n' "repack put in place, file of" "peak MiB"
  for name in "put-large:1 MiB" "put-10mb:10 MB" "put-200mb:200 MB" "put-2gb:2 GB"; do
    label=${name#*:}
    name=${name%%:*}
    if [ -n "${peak_mib[$name]:-}" ]; then
      printf '%-52s %9s\n' "$label" "${peak_mib[$name]}"
      peaks+=("$name:$label")
    else
      printf '%-52s %9s\n' "$label" "(not run)"
    fi
  done
  echo
  for name in "${peaks[@]}"; do memory_aim "put's peak memory, ${name#*:}," "${name%%:*}"; done
  if [ -n "${peak_mib[put-2gb]:-}" ]; then
    aim "flat: the 2 GB put within 1.25x of the 200 MB put" \
      "$(yes_if at_most "$(quotient "${peak_mib[put-2gb]}" "${peak_mib[put-200mb]}")" 1.25)" \
      "$(ratio "${peak_mib[put-2gb]}" "${peak_mib[put-200mb]}")"
  else
    echo "skipped: flatness needs the 2 GB put (the 2gb rows)"
  fi
  rm -f ./*.iso ./*.bin
}

wanted 1mib && bench_1mib
wanted raw && bench_raw
wanted 2gb && bench_2gb
wanted memory && bench_memory
wanted psx && bench_psx
exit 0
