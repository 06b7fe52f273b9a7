#!/usr/bin/env bash
# The finder without arguments, as a user runs it: the host name, then the
# adapter list of its machine (getifaddrs; GetAdaptersInfo on Windows), one
# query to each adapter's network, the devices on the console. The machine is
# a namespace pair (see netns-lib.sh) made for this run alone and always
# removed: its adapters fa and fb lead to the simulated devices. Cheap enough
# to run under the 32-bit Wine of the test guest, where it is the one test
# that calls GetAdaptersInfo, through a pointer taken with GetProcAddress:
# called with the wrong calling convention it crashes there, and Wine may
# still hand the shell status 0, so the run is judged by its narration.
# Needs root; otherwise it says SKIPPED and exits 77 (a skip for CTest).
# Usage: e2e-adapters.sh TRAWLNET DEVSIM [RUNNER...]: RUNNER, when given,
# starts the finder (Wine, for the Windows builds, which then write CR LF line
# ends).
set -uo pipefail
source "$(dirname "$0")/../../cmake/contain.sh"
contain "$@"
trawlnet=$(realpath "$1")
devsim=$(realpath "$2") || { echo "no device simulator at $2 (build it natively first)"; exit 1; }
runner=("${@:3}")

source "$(dirname "$0")/netns-lib.sh"
require_namespaces
finder_ns=tna-$$
device_ns=tnad-$$
setup_pair "$finder_ns" "$device_ns"
eol=$'\n'
if [ ${#runner[@]} -gt 0 ]; then start_wine "$finder_ns"; fi

if [ ${#runner[@]} -eq 0 ]; then
  # A second address on fa, listed after the first: the first is the adapter's.
  # (Wine lists an interface's addresses in the kernel's order, not Windows'.)
  ip -n "$finder_ns" addr add 198.51.100.129/25 dev fa || fail "second address on fa"
fi
# An adapter named with ESC and BEL (a Linux interface name may hold them,
# not a CR, which counts as a blank there): its name, as every line the
# narration shows of it, reaches the console escaped. Under Wine the
# interface's name is the adapter's description.
odd_name=$'ev\e]0;owned\ail'
ip -n "$finder_ns" link add "$odd_name" type veth peer name oddpeer && ip -n "$finder_ns" link set "$odd_name" up &&
  ip -n "$finder_ns" link set oddpeer up ||
  fail "the interface named with ESC and BEL"
start_sim adapters-1 --listen 198.51.100.255 --device 198.51.100.10 --device 198.51.100.11 --device 198.51.100.12 \
  --queries 1
start_sim adapters-2 --listen 203.0.113.255 --device 203.0.113.20 --queries 1
run_finder adapters
expect_eq "status" 0 "$status"
grep -q '^amount of arguments : 1 $' "$work/adapters.out" || fail "argument count"
grep -q '^first argument : (null) $' "$work/adapters.out" || fail "first argument"
# Each adapter as the narration shows it: its address and its mask.
adapter_lines() {
  grep -E $'^\t(IP Address|IP Mask): \t' "$work/adapters.out" | grep -A1 -xF "$(printf '\tIP Address: \t%s' "$1")"
}
expect_eq "adapter fa" "$(printf '\tIP Address: \t198.51.100.1\n\tIP Mask: \t255.255.255.0')" \
  "$(adapter_lines 198.51.100.1)"
expect_eq "adapter fb" "$(printf '\tIP Address: \t203.0.113.1\n\tIP Mask: \t255.255.255.0')" \
  "$(adapter_lines 203.0.113.1)"
grep -q $'^\tAdapter Name: \tlo$' "$work/adapters.out" && fail "loopback listed as an adapter"
grep -q '198.51.100.129' "$work/adapters.out" && fail "fa's second address taken"
# One window per adapter, each closed: a run cut short shows fewer.
expect_eq "windows" 2 "$(windows adapters | wc -l)"
judged adapters adapters-1 adapters-2 &&
  expect_eq "devices on the console" "$(printf '198.51.100.10 \n198.51.100.11 \n198.51.100.12 \n203.0.113.20 ')" \
  "$(console_devices adapters)"
grep -q 'query from 198.51.100.1:' "$work/adapters-1.log" || fail "query not from fa's first address"
expect_eq "no ESC or BEL on the console" 0 "$(grep -c $'[\e\a]' "$work/adapters.out")"
expect_eq "no ESC or BEL on standard error" 0 "$(grep -c $'[\e\a]' "$work/adapters.err")"
if [ ${#runner[@]} -eq 0 ]; then
  expect_eq "the odd adapter's lines" \
    "$(printf '\tAdapter Name: \t%s\n\tAdapter Desc: \t%s' 'ev\x1b]0;owned\x07il' 'network interface ev\x1b]0;owned\x07il (up)')" \
    "$(grep -E $'^\tAdapter (Name|Desc): \t.*owned' "$work/adapters.out")"
else
  expect_eq "the odd adapter's line" "$(printf '\tAdapter Desc: \t%s' 'ev\x1b]0;owned\x07il')" \
    "$(grep -E $'^\tAdapter (Name|Desc): \t.*owned' "$work/adapters.out")"
fi
grep -q 'query from 203.0.113.1:' "$work/adapters-2.log" || fail "query not from fb's address"

finish
