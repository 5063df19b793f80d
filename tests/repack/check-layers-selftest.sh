#!/usr/bin/env bash
# The layer check on small trees: a sound one passes, and each kind of
# wrong include, file or folder makes it fail with a line naming the file.
set -euo pipefail
check=${1:?usage: check-layers-selftest.sh CHECK_LAYERS_SCRIPT}
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A tree with one sound file per kind of include; no patch/ folder, as a
# layer that does not exist yet must not fail.
sound_tree() {
  local tree=$1
  mkdir -p "$tree"/repack/{base,platform,fs/sub,plan,write,cli,fuzz} "$tree/src"
  printf '#include <cstdint>\n#include <string>\n' >"$tree/repack/base/text.h"
  printf '#include "base/text.h"\n' >"$tree/repack/platform/io.h"
  printf '#include "fs/iso_internal.h"\n#include <platform/io.h>\n' >"$tree/repack/fs/iso.cpp"
  printf '#  include   "fs/iso_internal.h"\n#include "fs/sub/part_internal.h"\n' >"$tree/repack/fs/sub/deep.cpp"
  printf '#include "base/text.h"\n' >"$tree/repack/fs/sub/part_internal.h"
  printf '#include "base/text.h"\n' >"$tree/repack/fs/iso_internal.h"
  printf '#include "fs/iso.h"\n#include "write/journal.h"\n#include <vector>\n' >"$tree/repack/cli/main.cpp"
  printf '#include "cli/main.h"\n' >"$tree/repack/fuzz/iso_fuzz.cpp"
  printf '#include <QString>\n#include "window.h"\n' >"$tree/src/window.cpp"
  printf 'add_subdirectory(base)\n' >"$tree/repack/CMakeLists.txt"
}

run_check() {
  bash "$check" "$1" >"$scratch/out" 2>&1
}

failures=0
expect() {
  local what=$1 wanted=$2 status=$3
  if [ "$status" -ne "$wanted" ]; then
    echo "FAILED: $what: status $status, wanted $wanted"
    cat "$scratch/out"
    failures=$((failures + 1))
  fi
}

sound_tree "$scratch/sound"
run_check "$scratch/sound" && status=0 || status=$?
expect "a sound tree passes" 0 "$status"

# Each case: the file to add (below the tree), its text, and the name of the
# file the check must report.
cases=(
  'repack/plan/put.cpp|#include "write/journal.h"|repack/plan/put.cpp:1'
  'repack/plan/put.cpp|#include <write/journal.h>|repack/plan/put.cpp:1'
  'repack/plan/put.cpp|#include <string>\n  #  include  <cli/main.h>|repack/plan/put.cpp:2'
  'repack/plan/sub/deeper/x.cpp|#include "write/journal.h"|repack/plan/sub/deeper/x.cpp:1'
  'repack/base/x.hpp|#include "platform/io.h"|repack/base/x.hpp:1'
  'repack/base/x.inl|#include "platform/io.h"|repack/base/x.inl:1'
  'repack/base/x.cc|#include "platform/io.h"|repack/base/x.cc:1'
  'repack/base/x.cxx|#include "platform/io.h"|repack/base/x.cxx:1'
  'repack/base/x.h|#include "patch/vcdiff.h"|repack/base/x.h:1'
  'repack/sector/x.cpp|#include "fs/iso.h"|repack/sector/x.cpp:1'
  'repack/write/x.cpp|#include "journal.h"|repack/write/x.cpp:1'
  'repack/write/x.cpp|#include "../fs/iso.h"|repack/write/x.cpp:1'
  'repack/extra/x.cpp|#include "base/text.h"|repack/extra/'
  'repack/loose.cpp|#include "base/text.h"|repack/loose.cpp'
  'repack/plan/x.cpp|#include "fs/iso_internal.h"|repack/plan/x.cpp:1'
  'repack/fuzz/x.cpp|#include <fs/iso_internal.h>|repack/fuzz/x.cpp:1'
  'repack/fs/y.cpp|#include "fs/sub/part_internal.h"|repack/fs/y.cpp:1'
  'src/x.cpp|#include "base/text.h"|src/x.cpp:1'
  'src/x.h|#include <cli/commands.h>|src/x.h:1'
  'src/sub/x.cpp|#include "../repack/base/text.h"|src/sub/x.cpp:1'
  'src/x.cpp|#include <repack/base/text.h>|src/x.cpp:1'
)
n=0
for entry in "${cases[@]}"; do
  IFS='|' read -r file text reported <<<"$entry"
  n=$((n + 1))
  tree=$scratch/case$n
  sound_tree "$tree"
  mkdir -p "$(dirname "$tree/$file")"
  printf "$text\n" >"$tree/$file"
  run_check "$tree" && status=0 || status=$?
  expect "$file with $text fails" 1 "$status"
  grep -qF "$reported" "$scratch/out" || {
    echo "FAILED: $file with $text: the check did not name $reported"
    cat "$scratch/out"
    failures=$((failures + 1))
  }
done
exit $((failures > 0))
