#!/usr/bin/env bash
# Builds a tarball of Qt 6.4.2 qtbase (Core, Gui, Widgets, Test; the windows,
# offscreen and minimal platform plugins; the Windows style) cross-compiled for Windows x86-64
# with Debian's MinGW-w64, from Debian's own qt6-base source package, using the host tools of
# Debian's qt6-base-dev-tools (the same Qt version). About an hour on 2 cores.
#
# usage: build-qt-mingw.sh OUT.tar.xz [WORKDIR]      (as root on Debian 12)
set -euo pipefail
toolchain=$(cd "$(dirname "$0")/../cmake" && pwd)/mingw-w64-x86_64.cmake
out=$(readlink -f "$1"); work=${2:-$(mktemp -d)}; mkdir -p "$work"; cd "$work"

export DEBIAN_FRONTEND=noninteractive
apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix cmake ninja-build \
  qt6-base-dev qt6-base-dev-tools dpkg-dev xz-utils perl patch >/dev/null

# Debian's source package, through a deb-src line of the archive already configured.
if ! apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Version: 6.4.2'; then
  sed -n 's/^Types: deb$/Types: deb-src/p; /^URIs:/p; /^Suites:/p; /^Components:/p; /^Signed-By:/p' \
    /etc/apt/sources.list.d/debian.sources | head -n 5 > /etc/apt/sources.list.d/qt-src.sources
  apt-get update -qq
fi
apt-get source --download-only qt6-base=6.4.2+dfsg-10 >/dev/null
tar -xJf qt6-base_6.4.2+dfsg.orig.tar.xz
tar -xJf qt6-base_6.4.2+dfsg-10.debian.tar.xz
src=$work/qtbase-everywhere-src-6.4.2
# Debian's security fixes for this version (the other Debian patches concern Linux packaging).
for p in debian/patches/cve-*; do patch -d "$src" -p1 -s < "$p"; done

# The dfsg tarball leaves out the Wacom tablet headers that the windows plugin includes;
# Wine's LGPL headers (Debian's libwine-dev) stand in, with the two Wine-only macros defined.
apt-get download libwine-dev >/dev/null 2>&1 || true
dpkg-deb -x libwine-dev_*.deb wine-dev
mkdir -p "$src/src/3rdparty/wintab"
cp wine-dev/usr/include/wine/wine/windows/wintab.h "$src/src/3rdparty/wintab/wine_wintab.h"
cp wine-dev/usr/include/wine/wine/windows/pktdef.h "$src/src/3rdparty/wintab/pktdef.h"
cat > "$src/src/3rdparty/wintab/wintab.h" <<'EOF'
#ifndef QT_WINTAB_SHIM_H
#define QT_WINTAB_SHIM_H
#include <windows.h>
#ifndef WINELIB_NAME_AW
# ifdef UNICODE
#  define WINELIB_NAME_AW(func) func##W
# else
#  define WINELIB_NAME_AW(func) func##A
# endif
#endif
#ifndef DECL_WINELIB_TYPE_AW
# define DECL_WINELIB_TYPE_AW(type) typedef WINELIB_NAME_AW(type) type;
#endif
#include "wine_wintab.h"
#ifndef API
# define API WINAPI
#endif
#endif
EOF

prefix=$work/qt6-mingw
mkdir -p build && cd build
"$src/configure" -prefix "$prefix" -xplatform win32-g++ -qt-host-path /usr \
  -release -shared -opensource -confirm-license \
  -nomake examples -nomake tests -nomake benchmarks \
  -no-dbus -no-opengl -no-icu \
  -qt-zlib -qt-pcre -qt-libpng -qt-libjpeg -qt-freetype -qt-harfbuzz \
  -no-feature-sql -no-feature-network -no-feature-printsupport \
  -no-feature-concurrent -no-feature-xml \
  -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake
cmake --build . --parallel 2
cmake --install .
cp "$toolchain" "$prefix/"
tar -C "$work" -cJf "$out" qt6-mingw
echo "built $out"
