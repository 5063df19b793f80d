#!/usr/bin/env bash
# Cross-builds the whole system for 64-bit Windows with mingw-w64 into
# build-windows/: repack-GUI.exe, the window, with a static Qt (built once
# by build-qt-windows.sh) linked in, and bin/repack.exe, the tool (with
# bin/repack_killable.exe, the tests' twin that can be stopped). Neither
# needs any DLL beside it. Then packs both, with a README and the licences,
# into build-windows/repack-GUI-windows.zip.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build-windows

"$root/scripts/build-qt-windows.sh"
qt=$("$root/scripts/build-qt-windows.sh" --prefix)
"$root/scripts/build-lzma-windows.sh"
lzma=$("$root/scripts/build-lzma-windows.sh" --prefix)

# An older build-windows/ of the tool alone came from another source folder.
if [ -f "$build/CMakeCache.txt" ] &&
  ! grep -qxF "CMAKE_HOME_DIRECTORY:INTERNAL=$root" "$build/CMakeCache.txt"; then
  rm -rf "$build/CMakeCache.txt" "$build/CMakeFiles"
fi
cmake -S "$root" -B "$build" \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" -DCMAKE_BUILD_TYPE=Release \
  -DREPACK_WINDOWS_QT="$qt" -DREPACK_WINDOWS_LZMA="$lzma"
cmake --build "$build" --parallel "$(nproc)"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
staging=$build/zip
package=$staging/repack-GUI
rm -rf "$staging"
mkdir -p "$package/bin" "$package/LICENSES/Qt" "$package/LICENSES/repack-GUI"
x86_64-w64-mingw32-strip -o "$package/repack-GUI.exe" "$build/repack-GUI.exe"
x86_64-w64-mingw32-strip -o "$package/bin/repack.exe" "$build/bin/repack.exe"
# Windows' own editors expect CR LF.
sed -e "s/@VERSION@/$version/" -e 's/$/\r/' "$root/windows/README.txt" >"$package/README.txt"
sed 's/$/\r/' "$root/COPYING" >"$package/LICENSES/repack-GUI/COPYING.txt"
cp "$qt"/licenses/LICENSE.* "$package/LICENSES/Qt/"
mkdir -p "$package/LICENSES/liblzma"
cp "$lzma/licenses/liblzma-COPYING.txt" "$package/LICENSES/liblzma/COPYING.txt"
for notices in "$qt"/licenses/*/; do
  cp -r "$notices" "$package/LICENSES/"
done
# The programs carry the MinGW-w64 runtime (its threads library among it).
mkdir -p "$package/LICENSES/mingw-w64"
cp /usr/share/doc/mingw-w64-x86-64-dev/copyright "$package/LICENSES/mingw-w64/copyright.txt"

zip=$build/repack-GUI-windows.zip
rm -f "$zip"
(cd "$staging" && cmake -E tar cf "$zip" --format=zip repack-GUI)
echo "Packed $zip ($(du -h "$zip" | cut -f1))"
