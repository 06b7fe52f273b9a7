#!/usr/bin/env bash
# Builds both programs and shows them at work. Everything stays on this
# machine: the finder only talks to the device simulator on loopback.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-packages.sh cmake ninja-build g++
cmake -S . -B build-demo -G Ninja -DBUILD_TESTS=OFF >/dev/null
cmake --build build-demo
bin=build-demo
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Each program's part of the demo; both get $bin (the build folder) and $work (a scratch folder).
export bin work
scripts/demo-pipmark.sh
scripts/demo-trawlnet.sh
