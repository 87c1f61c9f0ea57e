#!/usr/bin/env bash
# Installs what the build needs, then builds and tests the Linux build, the sanitizer build, the
# clang build with the fuzz targets (unit tests, each target over its corpus, then a short fuzzing
# run of each) and the Windows build (under Wine). Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

scripts/install-deps.sh

jobs=${VNKM_JOBS:-$(nproc 2>/dev/null || echo 4)}

run_preset() {
  local preset=$1
  echo "=== $preset: configure"
  cmake --preset "$preset" -DVNKM_WERROR=ON
  echo "=== $preset: build"
  cmake --build --preset "$preset" -j "$jobs"
  echo "=== $preset: test"
  ctest --preset "$preset"
}

run_preset linux
run_preset linux-asan
run_preset fuzz
echo "=== fuzz: ${VNKM_FUZZ_SECONDS:-20} s of each target"
scripts/fuzz.sh "${VNKM_FUZZ_SECONDS:-20}"

# Wine: a private prefix under the build folder, kept quiet and free of installer prompts.
export WINEPREFIX="$root/build/win32/wineprefix"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win32
mkdir -p "$root/build/win32"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "=== win32: creating the Wine prefix"
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w || true
fi
# A running wineserver keeps each test program's start short.
wineserver -p 300 || true
trap 'wineserver -k >/dev/null 2>&1 || true' EXIT
run_preset win32
