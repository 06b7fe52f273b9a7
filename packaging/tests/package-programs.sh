#!/usr/bin/env bash
# The programs of a release package as a user runs them, from the folder the
# package unpacks to: each one's --version (stripped, as shipped) and, for
# Windows (RUNNER: Wine), the example procedure update-devices.bat under Wine's
# cmd against the device simulator on a loopback network of its own
# (127.77.0.0/16), with devices that answer twice, then with no network list
# file (errorlevel 2) and on a loopback network where no device answers
# (errorlevel 3). All of it inside a network namespace made for this run that
# holds loopback alone (netns-lib.sh), with a Wine server of its own there.
# release.package runs it on the package it has just made and checked; in the
# 32-bit build, whose programs run only in the test guest (which cannot make
# a package: no cross tools), release.package_programs runs it there on the
# package that release.package made on the build machine.
# Needs root (the namespace); otherwise, or where the programs cannot run
# here (a 32-bit build without a 32-bit Wine), it says SKIPPED and exits 77.
# Usage: package-programs.sh PACKAGE-FILE VERSION DEVSIM SOURCE [RUNNER...]
set -uo pipefail
source "$(dirname "$0")/../../cmake/contain.sh"
contain "$@"
package=$(realpath "$1") version=$2 source_dir=$(realpath "$4")
devsim=$(realpath "$3") || { echo "no device simulator at $3 (build it natively first)"; exit 1; }
runner=("${@:5}")
[ -f "${runner[0]:-}" ] && runner[0]=$(realpath "${runner[0]}")

source "$source_dir/trawlnet/tests/netns-lib.sh"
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
require_namespaces
# The package unpacked as cmake -E tar does it (the test guest has no unzip).
(cd "$work" && cmake -E tar xf "$package") || { echo "FAIL: cannot unpack $package"; exit 1; }
cd "$work/$top" || { echo "FAIL: $package does not unpack to $top/"; exit 1; }
bin=bin
[ -n "$exe" ] && bin=.

finder_ns=tpk-$$
device_ns=$finder_ns
ip netns add "$finder_ns" || skip "cannot create a network namespace"
namespaces+=("$finder_ns")
ip -n "$finder_ns" link set lo up || { echo "cannot bring loopback up in $finder_ns"; exit 1; }
if [ -n "$exe" ]; then start_wine "$finder_ns"; fi
# in_ns COMMAND...: a program of the package in the namespace, under RUNNER;
# bounded, as each run of the procedure is one search and two updates.
in_ns() { ip netns exec "$finder_ns" timeout -s KILL 300 "${runner[@]}" "$@"; }

for program in trawlnet pipmark; do
  out=$(in_ns "$bin/$program$exe" --version | tr -d '\r')
  expect_eq "$program$exe --version in the package" "$program $version" "$out"
done
[ -n "$exe" ] || finish

# The batch example end to end: its network list names a loopback network of
# its own (127.77.0.0/16, broadcast 127.77.255.255), where the simulator
# answers as two devices, each twice (as a device on two adapters' networks is
# listed twice).
start_sim devsim --listen 127.77.255.255 --devices 127.77.0.2 2 --replies 2 --queries 1
printf 'loopback : 127.77.0.1 255.255.0.0\r\n' >nets.txt
in_ns cmd /c update-devices.bat nets.txt >"$work/batch.out" 2>&1
status=$?
tr -d '\r' <"$work/batch.out" >"$work/batch.txt"
expect_eq "update-devices.bat nets.txt: errorlevel" 0 "$status"
# The device list the batch file worked from, in the folder of the run's
# files that it names first, holds each device twice.
run_files=$(sed -n 's/^This run'"'"'s files: "\(.*\)"$/\1/p' "$work/batch.txt")
device_list=$(in_ns winepath -u "$run_files\\devices.txt" | tr -d '\r')
dots=...........  # one a line of the stand-in: a connecting line and ten progress lines
for want in ">>> Updating device 127.77.0.2$dots" ">>> Updating device 127.77.0.3$dots" \
            '2 device(s) found, 0 failed.'; do
  expect_eq "update-devices.bat nets.txt: lines \"$want\"" 1 "$(grep -cxF -- "$want" "$work/batch.txt")"
done
expect_eq "the device list: lines \"127.77.0.2 \"" 2 "$(tr -d '\r' <"$device_list" | grep -cxF '127.77.0.2 ')"
stop_sims
# Wine binds a broadcast socket to the address's interface, not the address:
# the query comes from lo's 127.0.0.1 rather than 127.77.0.1.
grep -q 'query from 127\.' "$work/devsim.log" || fail "the simulator got no query"

# No network list file: trawlnet fails, and so does the batch file.
in_ns cmd /c update-devices.bat missing.txt >"$work/missing.out" 2>&1
status=$?
expect_eq "update-devices.bat missing.txt: errorlevel" 2 "$status"
grep -q 'cannot open the network list file "missing.txt"' "$work/missing.out" ||
  fail "update-devices.bat missing.txt: trawlnet's message not shown"

# No device answers on a loopback network where nothing listens: errorlevel 3
# and a line that says so; the narration stays in its file. (A line of the
# list that trawlnet does not search would stop the procedure before that:
# release.batch.)
printf 'quiet : 127.78.0.1 255.255.0.0\r\n' >quiet.txt
in_ns cmd /c update-devices.bat quiet.txt >"$work/quiet.out" 2>&1
status=$?
tr -d '\r' <"$work/quiet.out" >"$work/quiet.txt"
expect_eq "update-devices.bat quiet.txt: errorlevel" 3 "$status"
want='No device found on the networks of "quiet.txt": nothing was updated.'
expect_eq "update-devices.bat quiet.txt: lines \"$want\"" 1 "$(grep -cxF -- "$want" "$work/quiet.txt")"
grep -q 'device(s) found' "$work/quiet.txt" && fail "update-devices.bat quiet.txt: a summary of 0 devices"
grep -q 'reception' "$work/quiet.txt" && fail "update-devices.bat quiet.txt: the narration on the console"

finish
