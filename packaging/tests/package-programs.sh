#!/usr/bin/env bash
# The programs of a release package as a user runs them, from the folder the
# package unpacks to. Linux: each one's --version (stripped, as shipped), in
# a network namespace made for this run that holds loopback alone
# (netns-lib.sh). Windows (RUNNER: Wine): the user guide followed as written
# (guide-steps.sh, with UPDATE-TOOL as the maker's tool of its example), in a
# namespace pair with simulated devices: the programs' --version, the
# procedure with its stand-in, then with the guide's update command, and the
# results the guide tells apart.
# release.package runs it on the package it has just made and checked; in the
# 32-bit build, whose programs run only in the test guest (which cannot make
# a package: no cross tools), release.package_programs runs it there on the
# package that release.package made on the build machine.
# Needs root (the namespaces); otherwise, or where the programs cannot run
# here (a 32-bit build without a 32-bit Wine), it says SKIPPED and exits 77.
# Usage: package-programs.sh PACKAGE-FILE VERSION DEVSIM SOURCE UPDATE-TOOL [RUNNER...]
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
contain "$@"
package=$(realpath "$1") version=$2 source_dir=$(realpath "$4")
devsim=$(realpath "$3") || { echo "no device simulator at $3 (build it natively first)"; exit 1; }
update_tool=$5
runner=("${@:6}")
need_program "$devsim"
need_dir "$source_dir"
[ ${#runner[@]} -eq 0 ] || need_program "${runner[0]}"
[ -f "${runner[0]:-}" ] && runner[0]=$(realpath "${runner[0]}")

source "$source_dir/trawlnet/tests/netns-lib.sh" || exit 1
build=$(dirname "$package")
top=$(basename "$package" | sed -E 's/\.(zip|tar\.gz)$//')
exe=
[[ $package == *.zip ]] && exe=.exe
[ -f "$package" ] || { echo "FAIL: no package $package (release.package makes it)"; exit 1; }
# A package made before the programs were built again holds other programs.
for program in trawlnet/trawlnet pipmark/pipmark; do
  [ "$build/$program$exe" -nt "$package" ] &&
    { echo "FAIL: $package is older than $build/$program$exe: make it again (release.package)"; exit 1; }
done
if [ -n "$exe" ]; then
  [ ${#runner[@]} -gt 0 ] || skip "no runner for Windows programs given"
  why=$("${runner[@]}" --can-run "$build/trawlnet/trawlnet.exe") || skip "$why"
fi
if [ -n "$exe" ]; then
  bash "$source_dir/packaging/tests/guide-steps.sh" "$package" "$version" "$devsim" "$source_dir" "$update_tool" \
    "${runner[@]}"
  exit
fi
require_namespaces
(cd "$work" && cmake -E tar xf "$package") || { echo "FAIL: cannot unpack $package"; exit 1; }
cd "$work/$top" || { echo "FAIL: $package does not unpack to $top/"; exit 1; }

finder_ns=tpk-$$
device_ns=$finder_ns
ip netns add "$finder_ns" || skip "cannot create a network namespace"
namespaces+=("$finder_ns")
ip -n "$finder_ns" link set lo up || { echo "cannot bring loopback up in $finder_ns"; exit 1; }
for program in trawlnet pipmark; do
  out=$(ip netns exec "$finder_ns" timeout -s KILL 60 "bin/$program" --version)
  expect_eq "$program --version in the package" "$program $version" "$out"
done
finish
