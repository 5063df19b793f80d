#!/usr/bin/env bash
# Fails on an include that runs upward between the tool's layers: a file in
# one folder may include its own folder and those listed before it. The
# static libraries alone would not stop one, as headers are found by path.
set -euo pipefail
root=${1:?usage: check-layers.sh REPACK_SOURCE_DIR}
layers=(base platform patch sector fs plan write cli)

rank() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

bad=0
for layer in "${layers[@]}"; do
  own=$(rank "$layer")
  for file in "$root/$layer"/*.h "$root/$layer"/*.cpp; do
    [ -e "$file" ] || continue
    while IFS=: read -r line include; do
      target=${include%%/*}
      if [ "$target" = "$include" ]; then
        echo "${file#"$root"/}:$line: include \"$include\" names no layer folder"
        bad=1
        continue
      fi
      to=$(rank "$target")
      if [ "$to" -lt 0 ] || [ "$to" -gt "$own" ]; then
        echo "${file#"$root"/}:$line: $layer may not include \"$include\""
        bad=1
      fi
    done < <(grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "$file" | sed 's/^\([0-9]*\):[^"]*"\([^"]*\)".*/\1:\2/')
  done
done
exit "$bad"
