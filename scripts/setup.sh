#!/usr/bin/env bash
# Installs the Debian packages that building and testing need (what CI runs); with --extras also
# those that only the optional scripts need. Does nothing when all are already there.
# Usage: scripts/setup.sh [--extras]
set -euo pipefail

packages=(
  build-essential cmake
  git                                # scripts/check-format.sh lists the tracked files
  clang-format                       # scripts/check-format.sh
  clang libclang-rt-14-dev           # the fuzz build (libFuzzer)
  libgtest-dev                       # the tests
  zlib1g-dev                         # the VBA reader: deflated parts of Office files
  libbenchmark-dev                   # the benchmarks: CI compiles them so they keep building
  qt6-base-dev qt6-base-dev-tools libgl-dev
  pkg-config                         # Qt's CMake files find xkbcommon through it
  qt6-qpa-plugins                    # the offscreen platform of the window tests
  xvfb openbox libxcb1-dev           # tests/ui/x11_window_tests: own X server, window manager
  xclip                              # x11_window_tests: the clipboard read by another client
  fonts-noto-cjk                     # the help test renders Japanese in the dialog's face
  fonts-dejavu-core                  # the font tests choose DejaVu faces
  help2man                           # the man page, made at build time
  desktop-file-utils appstream file  # tests/packaging/install-test.sh
  imagemagick librsvg2-bin icoutils  # tests/packaging/check-icons.sh
  # scripts/windows.sh: the cross build, its zip, and its tests under Wine on Xvfb (the X
  # server and xclip above); qt6-translations-l10n is also what the window shows its dialogs in;
  # fonts-wine has the faces a Windows prefix has (Tahoma for the dialog face among them)
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev ninja-build qt6-translations-l10n zip wine wine64
  fonts-wine xauth xdotool
  python3-pefile                     # tests/windows/check-pe.py: the programs' resources
  wixl msitools                      # scripts/windows.sh: the MSI, and its tables read back
  # web/: the page built with emscripten (its optimiser needs acorn; dpkg-dev unpacks zlib's
  # source package), tested in Chromium driven from Node
  emscripten node-acorn dpkg-dev nodejs chromium
)
# Node's own package manager comes with some builds of Node; Debian packs it apart.
command -v npm >/dev/null || packages+=(npm)
extras=(
  fonts-liberation                       # the window as the package shows it (its Recommends)
  time                                   # scripts/measure-window.sh: peak memory
  bc python3-pygments highlight          # scripts/bench-peers.sh: arithmetic and the peers
  libreoffice-writer-nogui poppler-utils # scripts/rtf-render.sh: the RTF as a PDF, then an image
)

case "${1:-}" in
  "") ;;
  --extras) packages+=("${extras[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [--extras]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "setup: these packages are missing; run as root or install them: ${missing[*]}" >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}"
