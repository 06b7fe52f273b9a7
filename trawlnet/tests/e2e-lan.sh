#!/usr/bin/env bash
# trawlnet on a LAN that does not play along: a console that takes no output
# for 4 s while 100 devices answer, a burst of replies larger than the receive
# queue while the finder is not reading, replies holding terminal control
# sequences, a short datagram ahead of the replies, a reply from the network's
# broadcast address (not listed, status 2), and a query that cannot be sent.
# Each scenario has a namespace pair of its own (see netns-lib.sh), so that
# their windows run side by side; the checks follow once all are done.
# Needs root; otherwise it says SKIPPED and exits 77 (a skip for CTest).
# Usage: e2e-lan.sh TRAWLNET DEVSIM
set -uo pipefail
source "$(dirname "$0")/../../cmake/contain.sh"
contain "$@"
trawlnet=$(realpath "$1")
devsim=$(realpath "$2")
runner=()

source "$(dirname "$0")/netns-lib.sh"
require_namespaces
command -v timeout >/dev/null || skip "timeout (coreutils) is not installed"

printf 'lab : 198.51.100.1 255.255.255.0\n' >"$work/net-a.txt"
# Mask /25: the entry's broadcast address, 198.51.100.127, is an ordinary
# address on the /24 link, so a device can answer from it.
printf 'half : 198.51.100.1 255.255.255.128\n' >"$work/net-half.txt"
printf 'down : 203.0.113.1 255.255.255.0\nlab : 198.51.100.1 255.255.255.0\n' >"$work/net-down-a.txt"

# The device namespace answers from 198.51.100.100 to .199 as well (one run
# of ip for all: a run each took half a minute on a busy machine).
add_hundred_addresses() {
  printf 'addr add 198.51.100.%s/24 dev da\n' {100..199} | ip -n "$device_ns" -batch -
}

# --- the scenarios; each runs in its own pair, in the background

# 100 devices answer while the console takes nothing for 4 s: the finder's
# standard output is a fifo already full (filled without blocking up to what
# the pipe holds) whose reader waits 4 s before it reads.
scenario_stall() {
  add_hundred_addresses || { fail "stall: addresses not added"; return; }
  start_sim stall --listen 198.51.100.255 --devices 198.51.100.100 100
  local fifo=$work/stall.fifo
  mkfifo "$fifo"
  (sleep 4; exec timeout 30 cat) <"$fifo" >"$work/stall.raw" &
  local reader=$!
  exec 4>"$fifo"  # returns once the reader has the fifo open
  dd if=/dev/zero of="$fifo" bs=4096 count=64 oflag=nonblock 2>/dev/null
  local began=$SECONDS
  (cd "$work" && exec "${ahead[@]}" ip netns exec "$finder_ns" "$trawlnet" net-a.txt stall.found >"$fifo" 2>stall.err)
  echo $? >"$work/stall.status"
  echo $((SECONDS - began)) >"$work/stall.seconds"
  exec 4>&-
  wait "$reader"
  tr -d '\0' <"$work/stall.raw" >"$work/stall.out"
}

# 100 devices send 40 replies of 1400 bytes each (about 5.6 MB in all, past
# the receive queue of 2 MiB asked for, which Linux doubles) while the finder
# is stopped; it reads on afterwards, within its window.
scenario_overflow() {
  add_hundred_addresses || { fail "overflow: addresses not added"; return; }
  start_sim overflow --listen 198.51.100.255 --devices 198.51.100.100 100 --replies 40 --size 1400 --delay-ms 300
  (cd "$work" && exec "${ahead[@]}" ip netns exec "$finder_ns" "$trawlnet" net-a.txt overflow.found >overflow.out 2>overflow.err) &
  local finder=$!
  # The stop must come within the simulator's 300 ms: this watch runs ahead too.
  renice -n -10 -p "$BASHPID" >/dev/null
  for _ in $(seq 100); do grep -q 'query from' "$work/overflow.log" && break; sleep 0.02; done
  kill -STOP "$finder"
  sleep 0.5
  kill -CONT "$finder"
  wait "$finder"
  echo $? >"$work/overflow.status"
}

# OSC 0 (window title), erase screen, hidden text, a backslash, a non-ASCII
# letter (UTF-8 é), then a zero byte and what follows it.
escape_payload=1b5d303b6f776e6564071b5b324a1b5b386d5c78343120c3a9007461696c
scenario_escape() {
  start_sim escape --listen 198.51.100.255 --device 198.51.100.10 --payload "$escape_payload"
  run_finder escape net-a.txt escape.found
}

scenario_short() {
  start_sim short --listen 198.51.100.255 --devices 198.51.100.10 3 --short-first
  run_finder short net-a.txt short.found
}

scenario_broadcast_source() {
  ip -n "$device_ns" addr add 198.51.100.127/24 dev da
  start_sim bcast --listen 198.51.100.127 --device 198.51.100.127 --device 198.51.100.10
  run_finder bcast net-half.txt bcast.found
}

# The first entry's routes are gone (its link up), so its query has none.
scenario_send_fails() {
  ip -n "$finder_ns" route del 203.0.113.0/24 dev fb
  ip -n "$finder_ns" route del broadcast 203.0.113.255 dev fb table local
  start_sim send --listen 198.51.100.255 --device 198.51.100.10
  run_finder send net-down-a.txt send.found
}

launch stall scenario_stall
launch overflow scenario_overflow
launch escape scenario_escape
launch short scenario_short
launch bcast scenario_broadcast_source
launch send scenario_send_fails
wait_launched

# --- the checks

# Every window of run $1 closed two seconds after the second it started in; $2 windows.
expect_windows() {
  expect_eq "$1: windows" "$2" "$(windows "$1" | wc -l)"
  local start end
  while read -r start end; do
    expect_eq "$1: window end" "$((start + 2))" "$end"
  done < <(windows "$1")
}

hundred=$(for i in $(seq 100 199); do printf '198.51.100.%s \n' "$i"; done)

echo "== a console that takes nothing for 4 s while 100 devices answer: all 100 listed, the window as long as ever"
if judged stall stall; then
  expect_eq "stall: status" 0 "$(cat "$work/stall.status")"
  expect_eq "stall: standard error" "" "$(cat "$work/stall.err")"
  [ "$(cat "$work/stall.seconds")" -ge 3 ] || fail "stall: the console did not stall (run took $(cat "$work/stall.seconds") s)"
  expect_windows stall 1
  expect_eq "stall: device list" "$hundred" "$(sort -t. -k4n "$work/stall.found")"
  expect_eq "stall: replies narrated" 100 "$(grep -c '^received at: ' "$work/stall.out")"
fi

echo "== a burst past the receive queue while the finder is stopped: the lost replies counted on stderr"
if judged overflow overflow; then
  expect_eq "overflow: status" 0 "$(cat "$work/overflow.status")"
  expect_windows overflow 1
  grep -q 'devsim: sendto' "$work/overflow.log" && fail "overflow: the simulator could not send every reply"
  lost=$(sed -n 's/^trawlnet: \([0-9]*\) replies to the query to 198\.51\.100\.255 were lost: the receive queue overflowed$/\1/p' \
    "$work/overflow.err")
  if [ -z "$lost" ] || [ "$(wc -l <"$work/overflow.err")" -ne 1 ]; then
    fail "overflow: no count of lost replies: $(cat "$work/overflow.err")"
  else
    listed=$(wc -l <"$work/overflow.found")
    echo "   listed $listed, lost $lost"
    [ "$listed" -ge 1 ] || fail "overflow: nothing listed"
    expect_eq "overflow: listed + lost" 4000 "$((listed + lost))"
  fi
fi

echo "== reply text with terminal control sequences: shown escaped, the device listed"
if judged escape escape; then
  expect_eq "escape: status" 0 "$(cat "$work/escape.status")"
  expect_eq "escape: device list" "198.51.100.10 " "$(cat "$work/escape.found")"
  expect_eq "escape: the reply's text" \
    "$(printf '%s\n198 ' '\x1b]0;owned\x07\x1b[2J\x1b[8m\\x41 \xc3\xa9')" \
    "$(grep -B1 '^198 $' "$work/escape.out")"
  grep -q $'\e' "$work/escape.out" && fail "escape: an escape byte reached the console"
  grep -q 'tail' "$work/escape.out" && fail "escape: text after the zero byte shown"
fi

echo "== a 4-byte datagram ahead of three replies: dropped, the three listed in the same window"
if judged short short; then
  expect_eq "short: status" 0 "$(cat "$work/short.status")"
  expect_windows short 1
  expect_eq "short: device list" "$(printf '198.51.100.10 \n198.51.100.11 \n198.51.100.12 ')" "$(cat "$work/short.found")"
  # A real reply begins with a zero byte: an empty line before its address bytes.
  expect_eq "short: narration of a reply" "$(printf '\n198 \n 51 \n100 \n10 \n198.51.100.10 ')" \
    "$(grep -B1 -A4 '^198 $' "$work/short.out" | head -n 6)"
  expect_eq "short: replies narrated" 3 "$(grep -c '^received at: ' "$work/short.out")"
fi

echo "== a reply from the entry's broadcast address: not a device, one narration line, said, status 2"
if judged bcast bcast; then
  expect_eq "bcast: status" 2 "$(cat "$work/bcast.status")"
  expect_eq "bcast: standard error" \
    "trawlnet: the reply from 198.51.100.127 on network 198.51.100.1 (mask 255.255.255.128) is not listed: its address is the network's broadcast address" \
    "$(cat "$work/bcast.err")"
  grep -q '^0 bcast address is : 198.51.100.127 $' "$work/bcast.out" || fail "bcast: entry not taken as /25"
  expect_eq "bcast: device list" "198.51.100.10 " "$(cat "$work/bcast.found")"
  expect_eq "bcast: ignored" "reply from 198.51.100.127 ignored: not a device's address " \
    "$(grep 'ignored' "$work/bcast.out")"
  expect_eq "bcast: replies narrated" 1 "$(grep -c '^received at: ' "$work/bcast.out")"
fi

echo "== a query that cannot be sent: one line on stderr too, the next network searched, status 2"
if judged send send; then
  expect_eq "send: status" 2 "$(cat "$work/send.status")"
  expect_eq "send: standard error" \
    "trawlnet: cannot send the query to 203.0.113.255 (sendto): Network is unreachable (error 101); the network is not searched" \
    "$(cat "$work/send.err")"
  grep -q '^sendto() failed with error code : 101start reception: ' "$work/send.out" ||
    fail "send: the narration's line changed"
  expect_eq "send: device list" "198.51.100.10 " "$(cat "$work/send.found")"
fi

finish
