#!/usr/bin/env bash
# Fails on an include that breaks the tool's layering. The static libraries
# alone would not stop one, as headers are found by path:
# - a file in a layer folder (any subfolder, any C++ file type) may include
#   its own layer and those listed before it, with "..." or <...>;
# - a "..." include in the tool names a layer folder first;
# - repack/ holds the layer folders and fuzz/, nothing else;
# - a header named *_internal.h is for its own folder (and the tests) only;
# - the window (src/) knows the tool only as a program: it includes nothing
#   of repack/.
# A layer folder that does not exist yet is fine.
set -euo pipefail
root=${1:?usage: check-layers.sh PROJECT_SOURCE_DIR}
tool=$root/repack
layers=(base platform patch sector fs plan write cli)
others=(fuzz)
top=${#layers[@]}  # rank of fuzz/: above every layer

rank() {
  local i
  for i in "${!layers[@]}"; do
    [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }
  done
  echo -1
}

# Every C++ file below a folder, as NUL-separated names.
sources() {
  find "$1" -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.inl' \
    -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \) -print0
}

# The includes of a file as LINE<TAB>KIND<TAB>PATH, KIND being " or <.
includes() {
  { grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*["<]' "$1" || true; } |
    sed -E 's/^([0-9]+):[[:space:]]*#[[:space:]]*include[[:space:]]*(["<])([^">]*).*/\1\t\2\t\3/'
}

bad=0
fail() {
  echo "$1"
  bad=1
}

# An internal header may be included only from inside its own folder.
check_internal() {
  local name=$1 line=$2 folder=$3 include=$4
  case "$include" in
    *_internal.h)
      local home=${include%/*}
      [ "$folder" = "$home" ] && return
      [ "${folder#"$home"/}" != "$folder" ] && return
      fail "$name:$line: \"$include\" is internal to $home/ and may not be included here"
      ;;
  esac
}

check_tool_file() {
  local file=$1 own=$2 name=${1#"$root"/}
  local folder=${file#"$tool"/}
  folder=${folder%/*}
  local line kind include target to
  while IFS=$'\t' read -r line kind include; do
    target=${include%%/*}
    to=-1
    [ "$target" != "$include" ] && to=$(rank "$target")
    if [ "$to" -lt 0 ]; then
      [ "$kind" = '"' ] && fail "$name:$line: include \"$include\" names no layer folder"
      continue
    fi
    [ "$to" -gt "$own" ] && fail "$name:$line: ${folder%%/*} may not include \"$include\""
    check_internal "$name" "$line" "$folder" "$include"
  done < <(includes "$file")
}

for dir in "$tool"/*/; do
  folder=$(basename "$dir")
  own=$(rank "$folder")
  if [ "$own" -lt 0 ]; then
    case " ${others[*]} " in
      *" $folder "*) own=$top ;;
      *) fail "repack/$folder/ is neither a layer nor fuzz/: add it to check-layers.sh's order"; continue ;;
    esac
  fi
  while IFS= read -r -d '' file; do
    check_tool_file "$file" "$own"
  done < <(sources "$dir")
done
while IFS= read -r -d '' file; do
  fail "${file#"$root"/}: lies in no layer folder"
done < <(find "$tool" -maxdepth 1 -type f \( -name '*.h' -o -name '*.hpp' -o -name '*.inl' \
  -o -name '*.cc' -o -name '*.cpp' -o -name '*.cxx' \) -print0)

if [ -d "$root/src" ]; then
  while IFS= read -r -d '' file; do
    while IFS=$'\t' read -r line kind include; do
      target=${include%%/*}
      if [ "$(rank "$target")" -ge 0 ] || [[ "/$include/" == */repack/* ]]; then
        fail "${file#"$root"/}:$line: the window may not include the tool's \"$include\""
      fi
    done < <(includes "$file")
  done < <(sources "$root/src")
fi
exit "$bad"
