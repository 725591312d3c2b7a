#!/usr/bin/env bash
# Checks the C++ format, builds everything with warnings as errors and runs every test, the
# browser edition's in headless Chromium among them; then the engine and the command-line tool
# again under AddressSanitizer and UndefinedBehaviorSanitizer with the window, settings and file
# tests (which read settings files, dropped files and Office files), and a short fuzz run; last the
# Windows build and its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/check-format.sh

jobs=$(nproc)
export QT_QPA_PLATFORM=offscreen

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DCODAVEL_WERROR=ON
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"

# The browser edition: built with emscripten, tested in headless Chromium against the
# codavel-convert just built.
BUILD_DIR=build bash web/test.sh

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DCODAVEL_WERROR=ON -DCODAVEL_SANITIZE=ON \
  -DCODAVEL_GUI=ON
cmake --build build-asan -j"$jobs"
LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp \
  ctest --test-dir build-asan --output-on-failure -j"$jobs"

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ \
  -DCODAVEL_FUZZ=ON -DCODAVEL_GUI=OFF -DCODAVEL_BENCH=OFF
cmake --build build-fuzz -j"$jobs" --target fuzz_convert fuzz_vba
ctest --test-dir build-fuzz --output-on-failure -R '^fuzz'

# The Windows build, its zip, and its tests under Wine (the converter against a Linux build of
# its own, and the real window on a virtual X display).
bash scripts/windows.sh --test
