#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need; does nothing when all
# are already there.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  qt6-base-dev qt6-base-dev-tools libgl-dev qt6-translations-l10n qt6-l10n-tools qt6-qpa-plugins
  fonts-noto-cjk fonts-dejavu-core fonts-liberation
  xvfb xauth x11-utils xdotool xclip imagemagick
  python3 python3-pygments highlight bc time hyperfine
  help2man desktop-file-utils appstream librsvg2-bin icoutils file fakeroot dpkg-dev
)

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
