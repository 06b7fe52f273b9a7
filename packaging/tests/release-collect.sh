#!/usr/bin/env bash
# The release step (scripts/release.sh) for the Windows presets: one folder
# with both Windows packages, 32-bit and 64-bit, and one SHA256SUMS naming
# each with its sum, as sha256sum -c reads it.
# Usage: release-collect.sh SOURCE VERSION
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
contain "$@"
source_dir=$1 version=$2
need_program "$source_dir/scripts/release.sh"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

RELEASE_PRESETS="mingw mingw-i686" "$source_dir/scripts/release.sh" "$out" >"$out.log" 2>&1 ||
  { tail -30 "$out.log"; rm -f "$out.log"; echo "FAIL: scripts/release.sh failed"; exit 1; }
rm -f "$out.log"
want="trawlnet-pipmark-$version-win32.zip trawlnet-pipmark-$version-win64.zip"
[ "$(awk '{print $2}' "$out/SHA256SUMS" 2>/dev/null | tr '\n' ' ')" = "$want " ] ||
  fail "SHA256SUMS names: $(cat "$out/SHA256SUMS" 2>&1), expected $want"
[ "$(cd "$out" && ls | grep -v '^SHA256SUMS$' | tr '\n' ' ')" = "$want " ] ||
  fail "the release folder holds: $(ls "$out" | tr '\n' ' ')"
(cd "$out" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS failed"
[ $failures -eq 0 ] && echo "release: $want with one SHA256SUMS"
[ $failures -eq 0 ]
