#!/usr/bin/env bash
# The VCDIFF decoder alone against xdelta3 -d, on deltas xdelta3 -e makes
# of a 512 MiB source with 50 MiB of it rewritten (500 stretches of text),
# once per secondary compressor (lzma, djw, none; not fgk, whose deltas
# of this size xdelta3 -d itself refuses, as the decoder does). Both write the
# whole target to a file, and the decoder once more drops it, which shows
# the decoding alone; each row gives seconds, MB/s of target and peak
# memory, as the median of --runs runs, the files in the page cache.
#
#   bench/repack/vcdiff-bench.sh [--work FOLDER] [--runs N]
#
# It needs about 2.5 GB in FOLDER (default: $TMPDIR, or the system's
# temporary folder), removed at the end. --runs defaults to 3.
set -euo pipefail

# shellcheck source-path=SCRIPTDIR source=lib.sh
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
runs=3
decoder=$source_dir/build/bin/repack-vcdiff-decode

usage() { echo "usage: vcdiff-bench.sh [--work FOLDER] [--runs N]"; }
extra_option() { return 1; }

parse_options "$@"
[ -x "$decoder" ] || fail "$decoder: not built (cmake --build build --target repack-vcdiff-decode)"
need_programs xdelta3 python3 /usr/bin/time
enter_work_dir "$work_parent"
echo "working in $work"

readonly source_bytes=$((512 * mib)) stretches=500 stretch=$((100 * 1024))
random_file source.bin "$source_bytes"
python3 - "$stretches" "$stretch" <<'PY'
import random, sys
count, size = int(sys.argv[1]), int(sys.argv[2])
pick = random.Random(1)
vocabulary = [bytes(pick.choice(b"etaoinshrdlucmfwyp") for _ in range(pick.randrange(2, 9))) for _ in range(4000)]
with open("source.bin", "rb") as f:
    target = bytearray(f.read())
step = len(target) // count
for i in range(count):
    text = b" ".join(pick.choice(vocabulary) for _ in range(size // 4))[:size]
    at = i * step + pick.randrange(step - size)
    target[at:at + size] = text
with open("target.bin", "wb") as f:
    f.write(target)
PY

# median_of COMMAND...: runs it --runs times; prints the median seconds and
# the median peak memory in MiB.
median_of() {
  local i
  for ((i = 0; i < runs; i++)); do
    /usr/bin/time -f '%e %M' -o run.txt "$@" > /dev/null
    cat run.txt >> runs.txt
  done
  echo "$(cut -d' ' -f1 runs.txt | median) $(($(cut -d' ' -f2 runs.txt | median) / 1024))"
  rm runs.txt run.txt
}

target_mb=$(awk -v b="$(stat -c %s target.bin)" 'BEGIN { printf "%.0f", b / 1e6 }')
printf '%-6s %10s  %-22s  %-22s  %-22s\n' secondary patch "xdelta3 -d to a file" "decoder to a file" "decoder, target dropped"
for secondary in lzma djw none; do
  xdelta3 -e -f -S "$secondary" -B "$source_bytes" -s source.bin target.bin patch.vcdiff
  read -r xs xm < <(median_of xdelta3 -d -f -s source.bin patch.vcdiff out.bin)
  cmp -s out.bin target.bin || fail "xdelta3 -d did not make the target ($secondary)"
  read -r ds dm < <(median_of "$decoder" patch.vcdiff source.bin out.bin)
  cmp -s out.bin target.bin || fail "the decoder did not make the target ($secondary)"
  read -r ns nm < <(median_of "$decoder" patch.vcdiff source.bin)
  row() { printf '%6.2f s %5.0f MB/s %4d MiB' "$1" "$(quotient "$target_mb" "$1")" "$2"; }
  printf '%-6s %10d  %s  %s  %s\n' "$secondary" "$(stat -c %s patch.vcdiff)" "$(row "$xs" "$xm")" "$(row "$ds" "$dm")" "$(row "$ns" "$nm")"
  rm -f out.bin
done
