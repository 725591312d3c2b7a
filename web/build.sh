#!/usr/bin/env bash
# Builds the browser edition: the engine and the VBA reader compiled to WebAssembly with
# Debian's emscripten, zlib's inflate from Debian's zlib source package, all in one
# self-contained page, $BUILD_WEB/codavel.html (default build-web).
# Usage: web/build.sh
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
out=$(realpath -m "${BUILD_WEB:-build-web}")
cache=${CODAVEL_CACHE:-$HOME/.cache/codavel-web}
mkdir -p "$out/obj" "$cache"
# Debian's emscripten finds its acorn where Debian keeps Node modules, with any node.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# zlib: the source of the version the native reader links, from the archives the machine
# already uses, fetched once into the cache through a source list of the build's own.
zlibVersion=$(dpkg-query -W -f='${source:Version}' zlib1g-dev)
zlibDir="$cache/zlib-${zlibVersion#*:}"
if [ ! -f "$zlibDir/inflate.c" ]; then
  apt=$(mktemp -d)
  trap 'rm -rf "$apt"' EXIT
  mkdir -p "$apt/parts" "$apt/lists/partial" "$apt/get"
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -e "$f" ] || continue
    awk 'BEGIN { RS = ""; ORS = "\n\n" }
      /(^|\n)Types:[^\n]*deb/ && !/Enabled: *no/ { sub(/Types:[^\n]*/, "Types: deb-src"); print }' "$f"
  done >"$apt/parts/source.sources"
  if [ -f /etc/apt/sources.list ]; then
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list >"$apt/parts/source.list"
  fi
  opts=(-o Dir::Etc::SourceList=/dev/null -o "Dir::Etc::SourceParts=$apt/parts"
    -o "Dir::State::Lists=$apt/lists" -o APT::Sandbox::User=root)
  apt-get "${opts[@]}" update -qq
  (cd "$apt/get" && apt-get "${opts[@]}" source -qq "zlib=$zlibVersion")
  rm -rf "$zlibDir"
  mv "$(find "$apt/get" -mindepth 1 -maxdepth 1 -type d | head -n 1)" "$zlibDir"
fi

cxxflags=(-std=c++20 -O3 -fwasm-exceptions -Wall -Wextra -Wpedantic -Wshadow -Werror
  -I"$root/engine" -I"$root/encoding" -I"$root/vba" -I"$zlibDir")
objects=()
# Only inflate: the reader never compresses.
for c in adler32 crc32 inffast inflate inftrees zutil; do
  o="$out/obj/zlib-$c.o"
  [ "$o" -nt "$zlibDir/$c.c" ] || emcc -O3 -c "$zlibDir/$c.c" -o "$o"
  objects+=("$o")
done
sources=("$root"/engine/*.cpp "$root"/vba/*.cpp "$root"/web/CodavelWeb.cpp)
pids=()
for s in "${sources[@]}"; do
  name=$(basename "$(dirname "$s")")-$(basename "$s" .cpp)
  o="$out/obj/$name.o"
  objects+=("$o")
  # Rebuilt when any header of the folders is newer.
  if [ "$o" -nt "$s" ] && [ -z "$(find "$root/engine" "$root/encoding" "$root/vba" -name '*.h' -newer "$o")" ]; then
    continue
  fi
  while [ "$(jobs -rp | wc -l)" -ge 3 ]; do wait -n; done
  emcc "${cxxflags[@]}" -c "$s" -o "$o" &
  pids+=($!)
done
for p in "${pids[@]}"; do wait "$p"; done

# The page carries the module's bytes and hands them over, so nothing is fetched, from disk
# either (Chromium refuses a fetch from a file:// page).
emcc -O3 -fwasm-exceptions "${objects[@]}" -o "$out/engine.js" \
  -sMODULARIZE=1 -sEXPORT_NAME=loadCodavelEngine -sENVIRONMENT=web \
  -sFILESYSTEM=0 -sALLOW_MEMORY_GROWTH=1 -sMAXIMUM_MEMORY=2147483648 -sINITIAL_MEMORY=16777216 \
  -sINCOMING_MODULE_JS_API=[wasmBinary] -sDYNAMIC_EXECUTION=0 -sTEXTDECODER=2

node "$root/web/assemble.mjs" "$out/engine.js" "$out/engine.wasm" "$out/codavel.html"
echo "web: $out/codavel.html ($(stat -c %s "$out/codavel.html") bytes)"
