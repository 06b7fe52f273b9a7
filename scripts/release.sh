#!/usr/bin/env bash
# The release: the package of each release preset, built from this source,
# collected in one folder with one SHA256SUMS over all of them, which
# `sha256sum -c SHA256SUMS` (or certutil on Windows, README) checks.
#   scripts/release.sh [OUT-DIR]      (default out/release)
# RELEASE_PRESETS names the presets (default "default mingw mingw-i686": the
# Linux package of this machine, 64-bit and 32-bit Windows). Each package is
# built as `cmake --build --preset P --target package` builds it, reproducibly.
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-out/release}
presets=${RELEASE_PRESETS:-default mingw mingw-i686}
mkdir -p "$out"
rm -f "$out"/trawlnet-pipmark-* "$out/SHA256SUMS"
sums=()
for preset in $presets; do
  echo "=== $preset"
  dir=$(cmake --preset "$preset" | sed -n 's/^-- Build files have been written to: //p')
  [ -d "$dir" ] || { echo "release: preset $preset named no build folder" >&2; exit 1; }
  cmake --build --preset "$preset" --target package
  # The package's own SHA256SUMS names it.
  read -r sum name <"$dir/SHA256SUMS"
  cp "$dir/$name" "$out/$name"
  sums+=("$sum  $name")
done
printf '%s\n' "${sums[@]}" | LC_ALL=C sort -k2 >"$out/SHA256SUMS"
(cd "$out" && sha256sum --quiet -c SHA256SUMS)
echo "=== $out:"
cat "$out/SHA256SUMS"
