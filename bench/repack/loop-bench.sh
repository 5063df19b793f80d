#!/usr/bin/env bash
# The patcher's loop at CD size: a ~700 MB image of 2,000 files made by
# genisoimage -J -R. Times `repack extract` against xorriso's and 7-Zip's
# extraction, and `repack put --tree` over the extracted tree with 50 files
# changed (about 50 MB, ten of them grown past their sectors), both with
# --quick (unchanged files told by size and time, unread) and comparing
# every byte, against the 50 single puts one after another and against
# rebuilding the image with xorriso, checks that put --tree kept the LBA of every file it did not move,
# and prints a table of medians, peak resident memory and the aims. A row
# whose command the tool does not have yet says it was skipped.
#
#   bench/repack/loop-bench.sh [--tool REPACK] [--work FOLDER] [--runs N]
#
# REPACK defaults to build/bin/repack.exe under the source tree. Everything
# lives in a temporary folder made inside FOLDER (default: $TMPDIR, or the
# system's temporary folder) and removed at the end; it needs about 5 GB.
# --runs defaults to 5. Every run starts from the same image and no output:
# the untimed resets copy the image back from a pristine copy or remove the
# output, and flush, so that no timed step pays for an earlier one's writes.
# The extractions are timed as the user waits for them, without a flush of
# their own (none of the three flushes what it writes).
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
runs=5

usage() { echo "usage: loop-bench.sh [--tool REPACK] [--work FOLDER] [--runs N]"; }
extra_option() { return 1; }

parse_options "$@"
start_work genisoimage xorriso 7z diff /usr/bin/time
has_extract=no
has_tree=no
has_quick=no
if tool_has 'repack extract'; then has_extract=yes; fi
if tool_has '--tree'; then has_tree=yes; fi
if tool_has '--quick'; then has_quick=yes; fi

readonly files=2000 changed=50 image_bytes=700000000

# The tree's files, one "PATH SIZE" a line: 8 stages of 5 kinds of 50 files
# each, sizes spread from a few KiB to several MB (fixed seed, so every run
# of the benchmark has the same tree). Every 40th file, the ones to change,
# is about 1 MB.
layout() {
  awk -v files=$files -v total=$image_bytes -v every=$((files / changed)) 'BEGIN {
    srand(12)
    split("maps sound textures scripts movies", kinds, " ")
    for (i = 0; i < files; i++) {
      path[i] = sprintf("stage_%02d/%s/item_%04d.dat", int(i / 250), kinds[int(i / 50) % 5 + 1], i)
      if (i % every == 7) { size[i] = 800000 + int(rand() * 400000); fixed += size[i] }
      else { size[i] = 2048 * exp(rand() * 8); rest += size[i] }
    }
    for (i = 0; i < files; i++) {
      if (i % every != 7) size[i] = int(size[i] * (total - fixed) / rest) + 1
      print path[i], size[i]
    }
  }'
}

# The changed files, one "PATH NEWSIZE" a line: every fifth grows by 300 KB
# (past its sectors: it moves), every fifth after that shrinks by 100 KB,
# the rest keep their size with new bytes.
changes() {
  layout | awk -v every=$((files / changed)) 'NR % every == 8 {
    k = n++
    print $1, (k % 5 == 0) ? $2 + 300000 : (k % 5 == 1) ? $2 - 100000 : $2
  }'
}

echo "building the image"
mkdir source
while read -r path size; do
  mkdir -p "source/${path%/*}"
  head -c "$size" /dev/urandom > "source/$path"
done < <(layout)
genisoimage -quiet -J -R -V LOOP -o loop.iso source > genisoimage.log 2>&1 \
  || fail "source: genisoimage failed: $(tail -n 1 genisoimage.log)"
cp loop.iso pristine.iso
sync loop.iso pristine.iso source
image_sum=$(md5sum < loop.iso)

# lba_list IMAGE: "PATH LBA" of every file, as xorriso reports them.
lba_list() {
  xorriso -indev "$1" -find / -type f -exec report_lba -- 2>/dev/null \
    | awk -F' *, *' '/^File data lba:/ { path = $5; gsub(/^'\''|'\''$/, "", path); print path, $2 }' | sort
}
lba_list loop.iso > lba-before.txt
[ "$(wc -l < lba-before.txt)" = $files ] || fail "loop.iso: xorriso lists $(wc -l < lba-before.txt) files, not $files"

extract_repack() { "$tool" extract loop.iso out > extract.log 2>&1 || fail "loop.iso: repack extract failed: $(tail -n 1 extract.log)"; }
extract_xorriso() {
  xorriso -osirrox on -indev loop.iso -extract / out > xorriso.log 2>&1 \
    || fail "loop.iso: xorriso extract failed: $(tail -n 1 xorriso.log)"
}
extract_7z() { 7z x -y -oout loop.iso > 7z.log 2>&1 || fail "loop.iso: 7z x failed: $(tail -n 1 7z.log)"; }
remove_out() { remove_synced out; }

# The edited tree: the tool's own extraction when it has one (the loop as
# a user runs it), else xorriso's, with the changes written into it.
echo "extracting and editing the tree"
if [ $has_extract = yes ]; then
  peak extract-repack "$tool" extract loop.iso out
  diff -r source out > /dev/null || fail "loop.iso: repack extract's tree differs from the source tree"
else
  extract_xorriso
fi
mv out edit
chmod -R u+w edit
while read -r path size; do
  head -c "$size" /dev/urandom > "edit/$path"
done < <(changes)
sync --file-system .

restore_image() { cp pristine.iso loop.iso && sync loop.iso; }
put_tree() { "$tool" put loop.iso --tree edit > tree.log 2>&1 || fail "loop.iso: repack put --tree failed: $(tail -n 1 tree.log)"; }
put_quick_tree() {
  "$tool" put --quick loop.iso --tree edit > tree.log 2>&1 || fail "loop.iso: repack put --quick --tree failed: $(tail -n 1 tree.log)"
}
single_puts() {
  local path size
  while read -r path size; do
    "$tool" put loop.iso "/$path" "edit/$path" > put.log 2>&1 || fail "loop.iso: repack put /$path failed: $(tail -n 1 put.log)"
  done < changes.txt
}
rebuild() {
  xorriso -indev loop.iso -outdev rebuilt.iso -map edit / > rebuild.log 2>&1 \
    || fail "loop.iso: xorriso rebuild failed: $(tail -n 1 rebuild.log)"
}
remove_rebuilt() { remove_synced rebuilt.iso; }
changes > changes.txt

# check_edited IMAGE: the image, read by xorriso, holds the edited tree.
check_edited() {
  rm -rf check
  xorriso -osirrox on -indev "$1" -extract / check > check.log 2>&1 || fail "$1: xorriso cannot extract it"
  diff -r edit check > /dev/null || fail "$1: its files, read back by xorriso, differ from the edited tree"
  rm -rf check
}

# kept_lbas IMAGE: how many files outside the changed ones kept their LBA.
kept_lbas() {
  lba_list "$1" | join lba-before.txt - | awk 'NR == FNR { changed["/" $1] = 1; next }
    !($1 in changed) && $2 == $3 { kept++ } END { print kept + 0 }' changes.txt -
}
unchanged=$((files - changed))

# The untimed runs: each command's bytes and LBAs checked, its memory measured.
echo "checking each command once"
peak extract-xorriso xorriso -osirrox on -indev loop.iso -extract / out
diff -r source out > /dev/null || fail "loop.iso: xorriso's extraction differs from the source tree"
remove_out
peak extract-7z 7z x -y -oout loop.iso
diff -r source out > /dev/null || fail "loop.iso: 7-Zip's extraction differs from the source tree"
remove_out
if [ $has_tree = yes ]; then
  peak put-tree "$tool" put loop.iso --tree edit
  check_edited loop.iso
  tree_kept=$(kept_lbas loop.iso)
  restore_image
fi
if [ $has_quick = yes ]; then
  peak put-quick-tree "$tool" put --quick loop.iso --tree edit
  check_edited loop.iso
  grep -q "left $unchanged unchanged ($unchanged of them by size and time alone)" put-quick-tree.log \
    || fail "loop.iso: put --quick did not leave the $unchanged unchanged files by size and time: $(tail -n 1 put-quick-tree.log)"
  restore_image
fi
single_peak=0
while read -r path size; do
  peak put-one "$tool" put loop.iso "/$path" "edit/$path"
  if below "$single_peak" "${peak_mib[put-one]}"; then single_peak=${peak_mib[put-one]}; fi
done < changes.txt
peak_mib[single-puts]=$single_peak
check_edited loop.iso
single_kept=$(kept_lbas loop.iso)
restore_image
peak rebuild xorriso -indev loop.iso -outdev rebuilt.iso -map edit /
check_edited rebuilt.iso
rebuild_kept=$(kept_lbas rebuilt.iso)
remove_rebuilt
[ "$(md5sum < loop.iso)" = "$image_sum" ] || fail "loop.iso: the resets did not restore the image"

[ $has_extract = yes ] && measure extract-repack extract_repack remove_out
measure extract-xorriso extract_xorriso remove_out
measure extract-7z extract_7z remove_out
[ $has_tree = yes ] && measure put-tree put_tree restore_image
[ $has_quick = yes ] && measure put-quick-tree put_quick_tree restore_image
measure single-puts single_puts restore_image
measure rebuild rebuild remove_rebuilt
time_rounds "$runs"
[ "$(md5sum < loop.iso)" = "$image_sum" ] || fail "loop.iso: the resets did not restore the image"

# row TEXT NAME [SKIPPED]: a table line, or the line saying it was skipped.
row() {
  if [ -n "${3:-}" ]; then
    printf '%-58s %s\n' "$1" "$3"
  else
    printf '%-58s %9.3f %8sx %9s\n' "$1" "${seconds[$2]}" "${spread[$2]}" "${peak_mib[$2]:--}"
  fi
}
skipped_unless() { if [ "$1" = no ]; then echo "skipped: the tool has no $2"; fi; }
echo
echo "image: $(($(stat -c %s loop.iso) / mib)) MiB, $files files; $changed changed, $(changes | awk '{ s += $2 } END { printf "%.1f", s / 1e6 }') MB in all"
printf '%-58s %9s %9s %9s\n' operation "median s" "max/min" "peak MiB"
row "repack extract" extract-repack "$(skipped_unless $has_extract extract)"
row "xorriso -osirrox on -extract / DIR" extract-xorriso
row "7z x" extract-7z
row "repack put --quick --tree, $changed changed files" put-quick-tree "$(skipped_unless $has_quick 'put --quick')"
row "repack put --tree (every byte compared), $changed changed" put-tree "$(skipped_unless $has_tree 'put --tree')"
row "$changed single repack puts, one after another (peak: highest)" single-puts
row "xorriso rebuild (-indev/-outdev/-map DIR /)" rebuild

echo
if [ $has_extract = yes ]; then
  faster=${seconds[extract-xorriso]}
  if below "${seconds[extract-7z]}" "$faster"; then faster=${seconds[extract-7z]}; fi
  aim "extract at most as slow as the faster of xorriso and 7z" \
    "$(yes_if at_most "${seconds[extract-repack]}" "$faster")" "$(ratio "${seconds[extract-repack]}" "$faster") of it"
  memory_aim "extract's peak memory" extract-repack
else
  echo "skipped: the tool has no extract"
fi
if [ $has_tree = yes ]; then
  aim "put --tree at least 5x faster than the single puts" \
    "$(yes_if at_most 5 "$(quotient "${seconds[single-puts]}" "${seconds[put-tree]}")")" \
    "$(ratio "${seconds[single-puts]}" "${seconds[put-tree]}")"
  aim "put --tree at least 10x faster than the rebuild" \
    "$(yes_if at_most 10 "$(quotient "${seconds[rebuild]}" "${seconds[put-tree]}")")" \
    "$(ratio "${seconds[rebuild]}" "${seconds[put-tree]}")"
  aim "put --tree kept the LBA of every unchanged file" "$(yes_if [ "$tree_kept" = $unchanged ])" \
    "$tree_kept of $unchanged"
  memory_aim "put --tree's peak memory" put-tree
else
  echo "skipped: the tool has no put --tree"
fi
if [ $has_quick = yes ]; then
  aim "put --quick --tree at least 5x faster than the single puts" \
    "$(yes_if at_most 5 "$(quotient "${seconds[single-puts]}" "${seconds[put-quick-tree]}")")" \
    "$(ratio "${seconds[single-puts]}" "${seconds[put-quick-tree]}")"
  aim "put --quick --tree at least 10x faster than the rebuild" \
    "$(yes_if at_most 10 "$(quotient "${seconds[rebuild]}" "${seconds[put-quick-tree]}")")" \
    "$(ratio "${seconds[rebuild]}" "${seconds[put-quick-tree]}")"
  memory_aim "put --quick --tree's peak memory" put-quick-tree
else
  echo "skipped: the tool has no put --quick"
fi
memory_aim "single puts' peak memory" single-puts
echo "(of the $unchanged unchanged files, the single puts kept the LBA of $single_kept, the xorriso rebuild of $rebuild_kept)"
