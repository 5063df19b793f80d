#!/usr/bin/env bash
# Patches of a 1 GB image (genisoimage -R -J of 100 files of 10 MB) with
# 50 MB changed by puts: four in place and one that moves to the end.
#   diff       `repack diff` of the image and the changed one, against cmp
#              reading both to the end and against `xdelta3 -e -B` (a source
#              window of twice the image); patch sizes, peak memory
#   put-patch  `repack put --patch` of the five files against the put itself
#   sizes      (untimed) 10 bytes changed inside each of the five files in
#              place: the patch of put --patch, as VCDIFF and as PPF, against
#              diff's and xdelta3's of the put's result
# Every patch is applied once by xdelta3 -d and compared with the image the
# puts made. cmp of the two images stops at their first difference, so the
# floor is cmp of the image against a copy of itself, which reads both to
# the end as diff does. The images stay in the page cache, as a user's do
# right after making them; nothing drops the cache for another's sake.
#
#   bench/repack/patch-bench.sh [--tool REPACK] [--work FOLDER] [--runs N]
#
# REPACK defaults to build/bin/repack.exe under the source tree. Everything
# lives in a temporary folder made inside FOLDER (default: $TMPDIR, or the
# system's temporary folder) and removed at the end; it needs about 4.5 GB.
# --runs defaults to 3.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
runs=3

usage() { echo "usage: patch-bench.sh [--tool REPACK] [--work FOLDER] [--runs N]"; }
extra_option() { return 1; }

parse_options "$@"
start_work genisoimage xdelta3 cmp /usr/bin/time
tool_has 'repack diff' || fail "$tool: the tool has no diff"

readonly files=100 file_bytes=10000000 changed=5

echo "building the image"
mkdir -p tree/DATA new
for ((i = 0; i < files; i++)); do
  head -c $file_bytes /dev/urandom > "$(printf 'tree/DATA/F%03d.BIN' $i)"
done
genisoimage -quiet -R -J -V PATCH -o original.iso tree > genisoimage.log 2>&1 \
  || fail "tree: genisoimage failed: $(tail -n 1 genisoimage.log)"
# The changed files: every 20th, the last of them 500 KB larger, so that it
# moves to the end of the image.
pairs=()
for ((k = 0; k < changed; k++)); do
  name=$(printf 'F%03d.BIN' $((20 * k + 10)))
  size=$file_bytes
  if [ $k = $((changed - 1)) ]; then size=$((file_bytes + 500000)); fi
  head -c $size /dev/urandom > "new/$name"
  pairs+=("/DATA/$name" "new/$name")
done
rm -rf tree
cp original.iso changed.iso
"$tool" put changed.iso "${pairs[@]}" > put.log 2>&1 || fail "changed.iso: repack put failed: $(tail -n 1 put.log)"
cp original.iso copy.iso
cp original.iso work.iso
sync original.iso changed.iso copy.iso work.iso
original_sum=$(md5sum < original.iso)
changed_sum=$(md5sum < changed.iso)

# apply_check PATCH: xdelta3 makes the changed image of the original with it.
apply_check() {
  rm -f applied.iso
  xdelta3 -d -s original.iso "$1" applied.iso || fail "$1: xdelta3 cannot apply it"
  [ "$(md5sum < applied.iso)" = "$changed_sum" ] || fail "$1: xdelta3 applies it to other bytes than the put made"
  rm -f applied.iso
}

diff_repack() { "$tool" diff original.iso changed.iso ours.xdelta > diff.log 2>&1 || fail "repack diff failed: $(tail -n 1 diff.log)"; }
cmp_both() { cmp original.iso copy.iso || fail "cmp: the copy differs"; }
image_bytes=$(stat -c %s changed.iso)
window=$((2 * image_bytes))
diff_xdelta3() { xdelta3 -e -f -B $window -s original.iso changed.iso theirs.xdelta || fail "xdelta3 -e failed"; }
remove_patches() { rm -f ours.xdelta theirs.xdelta; }
patch_put() {
  "$tool" put --patch put.xdelta work.iso "${pairs[@]}" > patch.log 2>&1 || fail "repack put --patch failed: $(tail -n 1 patch.log)"
}
remove_put_patch() { rm -f put.xdelta; }
real_put() { "$tool" put work.iso "${pairs[@]}" > put.log 2>&1 || fail "work.iso: repack put failed: $(tail -n 1 put.log)"; }
restore_work() { cp original.iso work.iso && sync work.iso; }

echo "checking each command once"
peak diff "$tool" diff original.iso changed.iso ours.xdelta
apply_check ours.xdelta
peak xdelta3 xdelta3 -e -f -B $window -s original.iso changed.iso theirs.xdelta
apply_check theirs.xdelta
ours_bytes=$(stat -c %s ours.xdelta)
theirs_bytes=$(stat -c %s theirs.xdelta)
remove_patches
peak put-patch "$tool" put --patch put.xdelta work.iso "${pairs[@]}"
[ "$(md5sum < work.iso)" = "$original_sum" ] || fail "work.iso: put --patch changed the image"
apply_check put.xdelta
put_patch_bytes=$(stat -c %s put.xdelta)
remove_put_patch
peak put "$tool" put work.iso "${pairs[@]}"
[ "$(md5sum < work.iso)" = "$changed_sum" ] || fail "work.iso: the put made other bytes than before"
restore_work

echo "patch sizes of 10 bytes changed in each of the $changed files in place"
mkdir -p small
small_pairs=()
for ((k = 0; k < changed; k++)); do
  name=$(printf 'F%03d.BIN' $((20 * k + 10)))
  "$tool" get original.iso "/DATA/$name" "small/$name" > get.log 2>&1 || fail "$name: repack get failed: $(tail -n 1 get.log)"
  printf 'ten bytes!' | dd of="small/$name" bs=1 seek=$((file_bytes / 2)) conv=notrunc status=none
  small_pairs+=("/DATA/$name" "small/$name")
done
cp original.iso small.iso
"$tool" put small.iso "${small_pairs[@]}" > put.log 2>&1 || fail "small.iso: repack put failed: $(tail -n 1 put.log)"
small_sum=$(md5sum < small.iso)
for patch in small-put.xdelta small-put.ppf; do
  "$tool" put --patch "$patch" original.iso "${small_pairs[@]}" > patch.log 2>&1 \
    || fail "repack put --patch $patch failed: $(tail -n 1 patch.log)"
done
"$tool" diff original.iso small.iso small-diff.xdelta > diff.log 2>&1 || fail "repack diff failed: $(tail -n 1 diff.log)"
xdelta3 -e -f -B $window -s original.iso small.iso small-theirs.xdelta || fail "xdelta3 -e failed"
[ "$(md5sum < original.iso)" = "$original_sum" ] || fail "original.iso: put --patch changed the image"
for patch in small-put.xdelta small-diff.xdelta small-theirs.xdelta; do
  rm -f applied.iso
  xdelta3 -d -s original.iso "$patch" applied.iso || fail "$patch: xdelta3 cannot apply it"
  [ "$(md5sum < applied.iso)" = "$small_sum" ] || fail "$patch: xdelta3 applies it to other bytes than the put made"
done
cp original.iso applied.iso
"$tool" apply applied.iso small-put.ppf > apply.log 2>&1 || fail "small-put.ppf: repack apply failed: $(tail -n 1 apply.log)"
[ "$(md5sum < applied.iso)" = "$small_sum" ] || fail "small-put.ppf: repack apply made other bytes than the put"
rm -rf applied.iso small small.iso
small_put_bytes=$(stat -c %s small-put.xdelta)
small_ppf_bytes=$(stat -c %s small-put.ppf)
small_diff_bytes=$(stat -c %s small-diff.xdelta)
small_theirs_bytes=$(stat -c %s small-theirs.xdelta)
rm -f small-put.xdelta small-put.ppf small-diff.xdelta small-theirs.xdelta

measure diff diff_repack remove_patches
measure cmp cmp_both :
measure xdelta3 diff_xdelta3 remove_patches
measure put-patch patch_put remove_put_patch
measure put real_put restore_work
time_rounds "$runs"
[ "$(md5sum < work.iso)" = "$original_sum" ] || fail "work.iso: the resets did not restore the image"

row() { printf '%-58s %9.3f %8sx %9s\n' "$1" "${seconds[$2]}" "${spread[$2]}" "${peak_mib[$2]:--}"; }
echo
echo "image: $((image_bytes / mib)) MiB after the puts of $changed files; $(sed 's/.*(\(.*\))$/\1/' diff.log) in repack's patch"
printf '%-58s %9s %9s %9s\n' operation "median s" "max/min" "peak MiB"
row "repack diff ORIGINAL CHANGED PATCH" diff
row "cmp of the image and a copy of it (reads both to the end)" cmp
row "xdelta3 -e -B $window -s ORIGINAL CHANGED PATCH" xdelta3
row "repack put --patch PATCH IMAGE (5 files, 50 MB)" put-patch
row "repack put IMAGE (the same 5 files)" put
echo
echo "patch sizes: repack diff $ours_bytes bytes, xdelta3 $theirs_bytes bytes, repack put --patch $put_patch_bytes bytes"
echo "patch sizes of 10 bytes changed in each of the $changed files in place: repack put --patch $small_put_bytes bytes" \
  "(as PPF: $small_ppf_bytes), repack diff $small_diff_bytes bytes, xdelta3 $small_theirs_bytes bytes"
aim "put --patch within 1.2x of diff's patch (files that keep their place)" \
  "$(yes_if at_most "$(quotient "$small_put_bytes" "$small_diff_bytes")" 1.2)" "$(ratio "$small_put_bytes" "$small_diff_bytes") of it"
aim "put --patch within 1.2x of diff's patch (50 MB, one file moved)" \
  "$(yes_if at_most "$(quotient "$put_patch_bytes" "$ours_bytes")" 1.2)" "$(ratio "$put_patch_bytes" "$ours_bytes") of it"
aim "diff within 1.5x of cmp" "$(yes_if at_most "$(quotient "${seconds[diff]}" "${seconds[cmp]}")" 1.5)" \
  "$(ratio "${seconds[diff]}" "${seconds[cmp]}") of it"
aim "diff at least 5x faster than xdelta3 -e" "$(yes_if at_most 5 "$(quotient "${seconds[xdelta3]}" "${seconds[diff]}")")" \
  "$(ratio "${seconds[xdelta3]}" "${seconds[diff]}")"
aim "diff's patch within 10% of xdelta3's" "$(yes_if at_most "$(quotient "$ours_bytes" "$theirs_bytes")" 1.1)" \
  "$(ratio "$ours_bytes" "$theirs_bytes") of it"
memory_aim "diff's peak memory" diff
echo "(xdelta3's peak memory: ${peak_mib[xdelta3]} MiB)"
aim "put --patch not slower than the put" "$(yes_if at_most "${seconds[put-patch]}" "${seconds[put]}")" \
  "$(ratio "${seconds[put-patch]}" "${seconds[put]}") of it"
memory_aim "put --patch's peak memory" put-patch
