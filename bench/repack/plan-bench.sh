#!/usr/bin/env bash
# Planning on a UDF bridge image, where every file's plan looks its file up
# in the UDF tree as well: a small image of many small files made by
# genisoimage -udf, and `repack put --tree --dry-run` over a folder of 50 of
# them with new bytes (each one grown past its sectors, so that it moves),
# against the same dry run of one file. A dry run plans and prints, and
# writes nothing, so the rows time the reading and planning alone.
#
#   bench/repack/plan-bench.sh [--tool REPACK] [--work FOLDER] [--runs N]
#                              [--files N]
#
# REPACK defaults to build/bin/repack.exe under the source tree. --files is
# the number of files in the image (default 5000), --runs the runs of each
# row (default 5). The image lives in a temporary folder made inside FOLDER
# (default: $TMPDIR, or the system's temporary folder), removed at the end.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
runs=5
files=5000
readonly changed=50

usage() { echo "usage: plan-bench.sh [--tool REPACK] [--work FOLDER] [--runs N] [--files N]"; }
extra_option() {
  case $1 in
    --files) files=${2:?$(usage)}; check_count --files "$files" ;;
    *) return 1 ;;
  esac
}

parse_options "$@"
[ "$files" -ge $changed ] || fail "--files needs at least $changed files"
start_work genisoimage
tool_has '--tree' || fail "$tool: the tool has no put --tree"

# The image's files, 100 to a folder, 1 to 4 KiB each; every
# (files / changed)th one is changed.
echo "building the image of $files files"
every=$((files / changed))
mkdir source edit
for ((i = 0; i < files; i++)); do
  folder=$(printf 'd%03d' $((i / 100)))
  name=$(printf 'f%05d.dat' "$i")
  mkdir -p "source/$folder"
  head -c $((1024 + i % 3072)) /dev/zero > "source/$folder/$name"
  if ((i % every == 0)); then
    mkdir -p "edit/$folder"
    head -c 8192 /dev/urandom > "edit/$folder/$name"
  fi
done
genisoimage -quiet -udf -J -R -V PLAN -o plan.iso source > genisoimage.log 2>&1 \
  || fail "source: genisoimage failed: $(tail -n 1 genisoimage.log)"
one=$(cd edit && find . -type f | sort | head -n 1)
one=${one#./}

plan_tree() { "$tool" put --dry-run plan.iso --tree edit > tree.log 2>&1 || fail "plan.iso: put --tree --dry-run failed: $(tail -n 1 tree.log)"; }
plan_one() { "$tool" put --dry-run plan.iso "/$one" "edit/$one" > one.log 2>&1 || fail "plan.iso: put --dry-run failed: $(tail -n 1 one.log)"; }
nothing() { :; }
measure plan-tree plan_tree nothing
measure plan-one plan_one nothing
time_rounds "$runs"

echo
echo "image: $(($(stat -c %s plan.iso) / mib)) MiB, $files files, UDF bridge (genisoimage -udf -J -R)"
printf '%-52s %9s %9s\n' operation "median s" "max/min"
printf '%-52s %9.3f %8sx\n' "repack put --tree --dry-run, $changed files that move" "${seconds[plan-tree]}" "${spread[plan-tree]}"
printf '%-52s %9.3f %8sx\n' "repack put --dry-run, one file that moves" "${seconds[plan-one]}" "${spread[plan-one]}"
