#!/usr/bin/env bash
# Builds the Debian package, checks its fields, installs it on this machine with its Debian
# dependencies, starts the installed programs briefly and removes the package again (as root).
# Usage: scripts/package-test.sh [build dir, default build-package]
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build-package}"

if [ "$(id -u)" -ne 0 ]; then
  echo "package-test: run as root; it installs and removes the codavel package" >&2
  exit 1
fi
if dpkg-query -W -f='${Status}' codavel 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-test: codavel is already installed; remove it first, this test would remove it" >&2
  exit 1
fi
bash scripts/setup.sh --extras

# The package holds only the programs and their files, so cpack need not build the tests first.
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCODAVEL_WERROR=ON -DCODAVEL_BENCH=OFF \
  -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON
cmake --build "$build" -j"$(nproc)" --target codavel codavel_convert codavel_manpage

out=$(mktemp -d)
cleanup() {
  if dpkg-query -W -f='${Status}' codavel 2>/dev/null | grep -q 'install ok installed'; then
    apt-get remove -y -qq codavel >/dev/null || true
  fi
  rm -rf "$out"
}
trap cleanup EXIT
(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log") || {
  cat "$out/cpack.log" "$out"/_CPack_Packages/*/DEB/*.log 2>/dev/null
  exit 1
}
rm -rf "$out/_CPack_Packages"
debs=("$out"/codavel_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: no single codavel_*.deb" >&2; exit 1; }
deb="${debs[0]}"
echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"

failed=0
fail() { echo "FAIL: $*" >&2; failed=1; }
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
# dpkg-shlibdeps must have found the libraries from the binaries.
names=$(sed 's/ ([^)]*)//g; s/, */\n/g' <<<"$depends")
for lib in libc6 libstdc++6 libqt6core6 libqt6gui6 libqt6widgets6; do
  grep -qxF "$lib" <<<"$names" || fail "Depends lacks $lib"
done
recommends=$(dpkg-deb -f "$deb" Recommends)
[ "$recommends" = "fonts-noto-cjk, fonts-liberation, qt6-translations-l10n" ] ||
  fail "Recommends is '$recommends'"
[ "$(dpkg-deb -f "$deb" Maintainer)" = Quorvane ] || fail "Maintainer is not Quorvane"
contents=$(dpkg-deb -c "$deb")
for f in usr/bin/codavel usr/bin/codavel-convert \
  usr/share/applications/io.github.quorvane.Codavel.desktop \
  usr/share/metainfo/io.github.quorvane.Codavel.metainfo.xml \
  usr/share/icons/hicolor/48x48/apps/codavel.png usr/share/icons/hicolor/scalable/apps/codavel.svg \
  usr/share/man/man1/codavel-convert.1.gz usr/share/doc/codavel/copyright; do
  grep -qE " \./$f$" <<<"$contents" || fail "the package lacks /$f"
done
[ "$failed" = 0 ] || exit 1

(cd "$out" && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq ./"$(basename "$deb")")

/usr/bin/codavel-convert --version
html=$(printf "Sub A()\r\n' note\r\nEnd Sub\r\n" | /usr/bin/codavel-convert --bold)
echo "converted: $html"
grep -qF '<b>Sub&nbsp;A()</b><br>' <<<"$html" || fail "the installed converter made no bold line"
grep -qF '<font color=' <<<"$html" || fail "the installed converter set no comment colour"
zcat /usr/share/man/man1/codavel-convert.1.gz | grep -q '^\.TH CODAVEL-CONVERT' || fail "man page"

config=$(mktemp -d)
status=0
XDG_CONFIG_HOME="$config" QT_QPA_PLATFORM=offscreen timeout 5 /usr/bin/codavel || status=$?
rm -rf "$config"
# The window stays open until closed, so only the timeout's end shows that it started and ran.
if [ "$status" -eq 124 ]; then
  echo "codavel: ran for 5 s under the offscreen platform"
else
  fail "/usr/bin/codavel ended by itself with status $status"
fi

apt-get remove -y -qq codavel >/dev/null
[ ! -e /usr/bin/codavel ] || fail "/usr/bin/codavel is still there after removal"
[ "$failed" = 0 ] && echo "package-test: passed"
exit "$failed"
