#!/usr/bin/env bash
# Cross-builds codavel.exe and codavel-convert.exe for Windows x86-64 with Debian's MinGW-w64 and
# packs dist/codavel-<version>-win64.zip and the per-user installer dist/codavel-<version>-win64.msi.
# With --test it also builds the tests and runs them under Wine: the unit and window tests
# (offscreen), the converter against the Linux build, one run of the real window on a virtual X
# display, and the installer installed, started, upgraded and removed in a prefix of its own.
#
# Qt for MinGW comes from ../shared/toolchains or $CODAVEL_QT_TARBALL (unpacked once into the
# cache) or, without either, is built once from Debian's qt6-base source package (about an hour,
# as root).
# Usage: scripts/windows.sh [--test]     Cache: $CODAVEL_CACHE (default ~/.cache/codavel-windows)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

testing=false
case "${1:-}" in
  "") ;;
  --test) testing=true ;;
  *)
    echo "usage: scripts/windows.sh [--test]" >&2
    exit 2
    ;;
esac

bash scripts/setup.sh
cache=${CODAVEL_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/codavel-windows}
mkdir -p "$cache"
qt=$cache/qt6-mingw
gtest=$cache/gtest-mingw
triple=x86_64-w64-mingw32
gcc_dlls=/usr/lib/gcc/$triple/12-posix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
version=$(sed -n 's/^project(Codavel VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)

# Qt, once: from $CODAVEL_QT_TARBALL, the shared toolchains beside this clone, or else built.
if [ ! -f "$qt/lib/cmake/Qt6/Qt6Config.cmake" ]; then
  name=qt6.4.2-mingw-w64-x86_64.tar.xz
  tarball=
  for candidate in "${CODAVEL_QT_TARBALL:-}" "$root/../shared/toolchains/$name" "$cache/$name"; do
    [ -n "$candidate" ] && [ -f "$candidate" ] && tarball=$candidate && break
  done
  if [ -z "$tarball" ]; then
    tarball=$cache/$name
    echo "windows: building Qt 6.4.2 for MinGW from Debian's sources into $cache;" \
      "this takes about an hour, once" >&2
    bash scripts/build-qt-mingw.sh "$tarball" "$cache/qt-build"
    rm -rf "$cache/qt-build"
  fi
  rm -rf "$qt"
  tar -xJf "$tarball" -C "$cache"
fi

# Wine runs the .exe files: at build time (test discovery) and in the tests. A prefix of the
# build's own, never ~/.wine; one wineserver for the whole run.
export WINEDEBUG=-all
export WINEPREFIX=$root/build-windows/wineprefix
winpath() { printf 'Z:%s' "${1//\//\\}"; }
export WINEPATH="$(winpath "$gcc_dlls");$(winpath /usr/$triple/lib);$(winpath /usr/$triple/bin);$(winpath "$qt/bin")"
start_wine() {
  mkdir -p "$WINEPREFIX"
  # The server and Wine's services start here, once: started by a test's wine they would hold
  # CTest's output pipe open.
  wineserver -p
  trap 'wineserver -k || true' EXIT
  if [ -f "$WINEPREFIX/system.reg" ]; then
    wine wineboot </dev/null >/dev/null 2>&1
  else
    wine wineboot --init </dev/null >/dev/null 2>&1
  fi
  add_wine_fonts "$WINEPREFIX"
}
# Wine's own fonts (Tahoma for the dialog face among them) in a prefix's Fonts folder, where
# Windows has its own: Debian's Wine does not find them where fonts-wine puts them.
add_wine_fonts() {
  cp -n /usr/share/wine/fonts/* "$1/drive_c/windows/Fonts/"
}

test_args=(-DCODAVEL_TESTS=OFF)
if $testing; then
  # GoogleTest for MinGW from Debian's sources, once.
  if [ ! -f "$gtest/lib/cmake/GTest/GTestConfig.cmake" ]; then
    rm -rf "$cache/gtest-build"
    cmake -S /usr/src/googletest -B "$cache/gtest-build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_INSTALL_PREFIX="$gtest" >/dev/null
    cmake --build "$cache/gtest-build" -j2 >/dev/null
    cmake --install "$cache/gtest-build" >/dev/null
    rm -rf "$cache/gtest-build"
  fi
  test_args=(-DCODAVEL_TESTS=ON -DGTest_DIR="$gtest/lib/cmake/GTest"
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/tests/windows/wine-run.sh")
  start_wine
fi

# Debian's MinGW libraries (/usr/x86_64-w64-mingw32) are found through the toolchain file's root.
cmake -S . -B build-windows -G Ninja -DCMAKE_BUILD_TYPE=Release -DCODAVEL_WERROR=ON \
  -DCODAVEL_BENCH=OFF -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$qt" \
  -DCMAKE_FIND_ROOT_PATH="$qt;$gtest" -DQT_HOST_PATH=/usr \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake "${test_args[@]}" >/dev/null
if $testing; then
  cmake --build build-windows -j2 # everything, the tools too, so that all of it keeps building
else
  cmake --build build-windows -j2 --target codavel codavel_convert
fi

# The package: the programs, the DLLs they load (found from their import tables, so nothing
# unused goes in), Qt's Windows platform and style plugins, its Japanese translation, the guide
# and the licence.
stage=build-windows/package/codavel-$version-win64
rm -rf build-windows/package
mkdir -p "$stage/platforms" "$stage/styles" "$stage/translations"
cp build-windows/app/codavel.exe build-windows/cli/codavel-convert.exe "$stage/"
cp "$qt/plugins/platforms/qwindows.dll" "$stage/platforms/"
cp "$qt/plugins/styles/qwindowsvistastyle.dll" "$stage/styles/"
cp /usr/share/qt6/translations/qtbase_ja.qm "$stage/translations/"
# Without it Qt looks for its plugins and translations where it was built.
printf '[Paths]\r\nPrefix=.\r\nPlugins=.\r\nTranslations=translations\r\n' > "$stage/qt.conf"
sed 's/$/\r/' ui/guide/guide.txt > "$stage/guide.txt"
sed 's/$/\r/' LICENSE > "$stage/LICENSE.txt"

dll_dirs=("$qt/bin" "$gcc_dlls" "/usr/$triple/lib" "/usr/$triple/bin")
declare -A seen=()
add_imports() {
  local dll dir
  for dll in $($triple-objdump -p "$1" | sed -n 's/^\s*DLL Name: //p'); do
    [ -n "${seen[${dll,,}]:-}" ] && continue
    seen[${dll,,}]=1
    for dir in "${dll_dirs[@]}"; do
      if [ -f "$dir/$dll" ]; then
        cp "$dir/$dll" "$stage/"
        add_imports "$stage/$dll"
        break
      fi
    done # not found: a DLL of Windows itself
  done
}
for f in "$stage"/*.exe "$stage"/platforms/*.dll "$stage"/styles/*.dll; do add_imports "$f"; done
find "$stage" -name '*.exe' -o -name '*.dll' | xargs $triple-strip --strip-unneeded

# What Windows takes from the programs: codavel.exe starts without a console window, with its
# icon and version record; the converter is a console program.
# (Read whole first: grep -q stopping early would fail the pipe.)
gui=$($triple-objdump -p "$stage/codavel.exe") cui=$($triple-objdump -p "$stage/codavel-convert.exe")
resources=$(wrestool -l "$stage/codavel.exe")
grep -q 'Subsystem.*(Windows GUI)' <<<"$gui"
grep -q 'Subsystem.*(Windows CUI)' <<<"$cui"
grep -q "type=14 --name='MAINICON' --language=1041" <<<"$resources"
grep -q 'type=version' <<<"$resources"
# Both programs' version records, manifests and subsystem version, read back from the files.
/usr/bin/python3 tests/windows/check-pe.py "$version" "$stage/codavel.exe" "$stage/codavel-convert.exe"

mkdir -p dist
zip=dist/codavel-$version-win64.zip
rm -f "$zip"
(cd build-windows/package && zip -q -9 -r -X "$root/$zip" "codavel-$version-win64")
echo "windows: $zip ($(stat -c %s "$zip") bytes)"

# The per-user MSI from the same files: resources/codavel.wxs with the stage's file list.
build_msi() { # <version a.b.c.d> <output>
  local major minor patch
  IFS=. read -r major minor patch _ <<<"$1"
  /usr/bin/python3 scripts/msi-files.py "$stage" > build-windows/msi-files.wxs
  rm -f "$2"
  wixl -a x64 -D Version="$1" -D UpgradeBelow="$major.$minor.$((patch + 1))" -D SourceDir="$stage" \
    -D IconFile=resources/icons/codavel.ico -o "$2" resources/codavel.wxs build-windows/msi-files.wxs
}
msi=dist/codavel-$version-win64.msi
build_msi "$version" "$msi"
echo "windows: $msi ($(stat -c %s "$msi") bytes)"

if $testing; then
  # The tests load the zlib1.dll that ships, not Wine's own: a copy beside each, since Wine
  # looks for a native DLL that its own DLLs import only beside the program.
  mapfile -t tests < <(find build-windows \( -path build-windows/package -o -path build-windows/CMakeFiles \
    -o -path 'build-windows/wineprefix*' \) -prune -o -name '*.exe' -print)
  for exe in "${tests[@]}"; do cp -u "/usr/$triple/lib/zlib1.dll" "$(dirname "$exe")/"; done
  bash tests/windows/native-zlib.sh "${tests[@]}"
  export QT_QPA_PLATFORM=offscreen
  # Excluded under Wine, each for a reason of the platform: Qt's offscreen platform on Windows
  # has no font database (it reads only Qt's own fonts folder), so the font dialog's faces and
  # the help text's Japanese widths cannot be measured there.
  ctest --test-dir build-windows --output-on-failure -j2 \
    -E '^(FontDialog\.StartsOnTheViewFontAndOkWithoutChangeKeepsIt|HelpDialog\.ShowsTheWholeGuideReadOnlyAndUnwrapped)$'
  unset QT_QPA_PLATFORM
  # The Linux converter to compare with, built alone (no Qt, no tests) from this same tree.
  cmake -S . -B build-windows/linux -DCMAKE_BUILD_TYPE=Release -DCODAVEL_GUI=OFF \
    -DCODAVEL_TESTS=OFF -DCODAVEL_BENCH=OFF >/dev/null
  cmake --build build-windows/linux -j2 --target codavel_convert
  bash tests/windows/cli-compare.sh build-windows/linux/cli/codavel-convert "$stage/codavel-convert.exe"
  bash tests/windows/smoke.sh "$zip"
  # Once more in a new prefix without Wine's fonts, where Qt lists a face it cannot style.
  rm -rf build-windows/wineprefix-without-fonts
  WINEPREFIX=$root/build-windows/wineprefix-without-fonts bash tests/windows/smoke.sh "$zip"
  # The installer under Wine, with two more of its builds: the same version again (another
  # product code) and the next version, for the upgrades.
  mkdir -p build-windows/msi-test
  IFS=. read -r major minor patch _ <<<"$version"
  build_msi "$version" build-windows/msi-test/rebuilt.msi
  build_msi "$major.$minor.$((patch + 1)).0" build-windows/msi-test/newer.msi
  bash tests/windows/msi.sh "$msi" build-windows/msi-test/rebuilt.msi build-windows/msi-test/newer.msi "$zip"
fi
