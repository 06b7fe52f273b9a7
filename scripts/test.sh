#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test:
#   1. the native build (unit, end-to-end and static analysis),
#   2. the sanitizer build (the same suite under ASan and UBSan, plus the fuzz targets),
#   3. the Windows cross build, its tests run under Wine.
# Set TEST_SUITES to a subset of "native sanitize windows" to run fewer.
set -euo pipefail
cd "$(dirname "$0")/.."
suites=${TEST_SUITES:-native sanitize windows}
has() { [[ " $suites " == *" $1 "* ]]; }

packages=(cmake ninja-build g++ libgtest-dev googletest iproute2 procps strace)
has native && packages+=(clang-format clang-tidy cppcheck mandoc man-db)
has sanitize && packages+=(clang libclang-rt-14-dev)
has windows && packages+=(g++-mingw-w64-x86-64-posix wine64 unzip zip)
scripts/install-packages.sh "${packages[@]}"

run_suite() {
  local preset=$1 started=$SECONDS
  echo "=== $preset build ==="
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset"
  echo "=== $preset tests ==="
  ctest --preset "$preset" -j"$(nproc)"
  echo "=== $preset suite: $((SECONDS - started)) s"
}

has native && run_suite default
has sanitize && run_suite sanitize
if has windows; then
  # One Wine server for the whole suite instead of one per test program.
  export WINEPREFIX=${WINEPREFIX:-$PWD/build-mingw/wineprefix}
  # The Windows finder is tested against the native device simulator.
  cmake --preset default >/dev/null && cmake --build --preset default --target devsim
  run_suite mingw
fi
echo "all suites passed: $suites"
