#!/usr/bin/env bash
# The built finder finding the device simulator on loopback, as the demo shows
# it: three devices at 127.0.0.2-127.0.0.4 answer the one query, which goes to
# 127.255.255.255. Finder and simulator share one network namespace made for
# this run that holds loopback alone, so the test is cheap enough for every
# build, the 32-bit Windows one in its test guest included. Needs root;
# otherwise it says SKIPPED and exits 77 (a skip for CTest).
# Usage: e2e-loopback.sh TRAWLNET DEVSIM [RUNNER...]: RUNNER, when given, starts
# the finder (Wine, for the Windows builds, which then write CR LF line ends).
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
contain "$@"
trawlnet=$(realpath "$1")
devsim=$(realpath "$2") || { echo "no device simulator at $2 (build it natively first)"; exit 1; }
runner=("${@:3}")
need_program "$trawlnet" "$devsim"
[ ${#runner[@]} -eq 0 ] || need_program "${runner[0]}"

source "$(dirname "$0")/netns-lib.sh" || exit 1
require_namespaces
finder_ns=tnl-$$
device_ns=$finder_ns
ip netns add "$finder_ns" || skip "cannot create a network namespace"
namespaces+=("$finder_ns")
ip -n "$finder_ns" link set lo up || { echo "cannot bring loopback up in $finder_ns"; exit 1; }
eol=$'\n'
if [ ${#runner[@]} -gt 0 ]; then start_wine "$finder_ns"; fi

printf 'loopback : 127.0.0.1 255.0.0.0\n' >"$work/nets.txt"
start_sim devices --listen 127.255.255.255 --devices 127.0.0.2 3 --queries 1
run_finder loopback nets.txt found.txt
expect_eq "status" 0 "$status"
expect_eq "standard error" "" "$(cat "$work/loopback.err")"
expect_eq "device list" "$(printf "127.0.0.2 ${eol}127.0.0.3 ${eol}127.0.0.4 ${eol}.")" \
  "$(cat "$work/found.txt"; printf .)"
grep -q 'query from 127.0.0.1:' "$work/devices.log" || fail "query not from the list file's address"

finish
