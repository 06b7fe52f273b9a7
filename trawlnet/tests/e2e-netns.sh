#!/usr/bin/env bash
# trawlnet run as a user runs it, against simulated devices, inside a
# namespace pair (see netns-lib.sh) made for this run alone and always
# removed; the run without arguments (the adapter list) is e2e-adapters.sh.
# Needs root; otherwise it says SKIPPED and exits 77 (a skip for CTest).
# Usage: e2e-netns.sh TRAWLNET DEVSIM [RUNNER...]: RUNNER, when given, starts
# the finder (Wine, for the Windows build, which then writes CR LF line ends).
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
finder_ns=tnf-$$
device_ns=tnd-$$
setup_pair "$finder_ns" "$device_ns"
eol=$'\n'
if [ ${#runner[@]} -gt 0 ]; then start_wine "$finder_ns"; fi

echo "== network list file with two networks, devices answering twice, device list file"
sed "s/\$/${eol%$'\n'}/" >"$work/nets.txt" <<'NETS'
# label 255.0 would be taken for the mask if it were looked for before the address
uplink 255.0 : 198.51.100.1 255.255.255.0 (lab)
second : 203.0.113.1 255.255.255.0
NETS
start_sim twice-1 --listen 198.51.100.255 --devices 198.51.100.10 3 --replies 2
start_sim twice-2 --listen 203.0.113.255 --device 203.0.113.20
run_finder twice nets.txt found.txt
expect_eq "status" 0 "$status"
judged twice twice-1 twice-2 && expect_eq "device list" \
  "$(printf "198.51.100.10 ${eol}198.51.100.11 ${eol}198.51.100.12 ${eol}198.51.100.10 ${eol}198.51.100.11 ${eol}198.51.100.12 ${eol}203.0.113.20 ${eol}.")" \
  "$(cat "$work/found.txt"; printf .)"
grep -q '^0 bcast address is : 198.51.100.255 $' "$work/twice.out" || fail "broadcast address of entry 0"
grep -q '^Host name is: ' "$work/twice.out" || fail "host name not shown after the list file"
grep -q 'query from 198.51.100.1:' "$work/twice-1.log" || fail "query not from the list file's address"

stop_sims
echo "== no device answers (a silent one hears the query): an empty device list"
start_sim quiet --listen 203.0.113.255 --device 203.0.113.20 --silent
printf 'quiet : 203.0.113.1 255.255.255.0\r\n' >"$work/quiet.txt"
run_finder quiet quiet.txt none.txt
grep -q 'query from 203.0.113.1:' "$work/quiet.log" || fail "the query did not reach the network"
expect_eq "status" 0 "$status"
[ -f "$work/none.txt" ] || fail "device list file not created"
expect_eq "device list" "" "$(cat "$work/none.txt")"
read -r start end < <(windows quiet)
judged quiet && expect_eq "window end" "$((start + 2))" "$end"

stop_sims
echo "== device list file in a missing folder: devices on the console, status 1 (a late, oversized reply)"
start_sim missing-dir --listen 198.51.100.255 --device 198.51.100.11 --size 1400 --delay-ms 300
printf 'lab : 198.51.100.1 255.255.255.0\n' >"$work/lab.txt"
run_finder missing-dir lab.txt no-such-folder/found.txt
expect_eq "status" 1 "$status"
judged missing-dir missing-dir && expect_eq "devices on the console" "198.51.100.11 " "$(console_devices missing-dir)"
grep -q 'cannot create the device list file "no-such-folder/found.txt": No such file or directory' \
  "$work/missing-dir.err" || fail "no clear message: $(cat "$work/missing-dir.err")"
[ -e "$work/no-such-folder" ] && fail "missing folder was created"

stop_sims
echo "== a query refused with an ICMP error (port unreachable) ends neither the window nor the run"
# A point-to-point /31 from its lower address, 198.51.100.20: its query goes
# to the other address, 198.51.100.21, a host of the device namespace where
# nothing listens on the port. The system answers with "port unreachable",
# which the next receive may report (ECONNREFUSED; WSAECONNRESET on Windows).
ip -n "$finder_ns" addr add 198.51.100.20/31 dev fa || fail "the /31 on fa"
ip -n "$device_ns" addr add 198.51.100.21/24 dev da || fail "the /31's peer on da"
start_sim refused --listen 203.0.113.255 --device 203.0.113.20
printf 'refused : 198.51.100.20 255.255.255.254\nlab : 203.0.113.1 255.255.255.0\n' >"$work/refused.txt"
run_finder refused refused.txt refused-found.txt
expect_eq "status" 0 "$status"
expect_eq "standard error" "" "$(cat "$work/refused.err")"
judged refused refused && expect_eq "device list" "203.0.113.20 ${eol}." "$(cat "$work/refused-found.txt"; printf .)"
grep -q '^0 bcast address is : 198.51.100.21 $' "$work/refused.out" || fail "the /31's query not to its peer"
grep -q 'failed with error code' "$work/refused.out" && fail "an exchange failed: $(cat "$work/refused.out")"
expect_eq "refused windows" 2 "$(windows refused | wc -l)"
read -r start end < <(windows refused | head -n 1)
((end <= start + 2)) && expect_eq "refused window end" "$((start + 2))" "$end"  # later: judged above
ip -n "$finder_ns" addr del 198.51.100.20/31 dev fa
ip -n "$device_ns" addr del 198.51.100.21/24 dev da

stop_sims
echo "== replies from outside the network and from its own address: not listed, said, status 2"
# On the link of 198.51.100.0/24 one device answers from a host of the
# network and from 203.0.113.20 (a network the list leaves out), 10.9.9.9
# (reached only through a gateway) and 198.51.100.0 (the network's own
# address). The finder's namespace takes datagrams from any source on fa
# (reverse-path filtering off, whatever the host's setting).
ip -n "$device_ns" addr add 198.51.100.0/24 dev da || fail "198.51.100.0 on da"
ip -n "$device_ns" addr add 10.9.9.9/32 dev da || fail "10.9.9.9 on da"
ip netns exec "$finder_ns" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.fa.rp_filter=0
start_sim outside --listen 198.51.100.255 --device 198.51.100.10 --device 203.0.113.20 --device 10.9.9.9 \
  --device 198.51.100.0
run_finder outside lab.txt outside-found.txt
# What the run says comes of the replies: a run whose replies came after its
# window is judged, not failed.
not_listed='trawlnet: the reply from %s on network 198.51.100.1 (mask 255.255.255.0) is not listed: its address is %s\n'
if judged outside outside; then
  expect_eq "status" 2 "$status"
  expect_eq "device list" "198.51.100.10 ${eol}." "$(cat "$work/outside-found.txt"; printf .)"
  expect_eq "standard error" "$(printf "$not_listed" 10.9.9.9 'outside the network' \
    198.51.100.0 "the network's own address" 203.0.113.20 'outside the network')" "$(sort "$work/outside.err")"
  expect_eq "narration" 3 "$(grep -c "ignored: not a device's address $" "$work/outside.out")"
fi
ip -n "$device_ns" addr del 198.51.100.0/24 dev da
ip -n "$device_ns" addr del 10.9.9.9/32 dev da

stop_sims
echo "== a network whose query cannot leave by it: not searched, said, status 2, nothing sent by another route"
# The list names lab (198.51.100.1 on fa) and C (203.0.113.1 on fb), whose
# link is down, whose address is gone (what an unplugged cable does on
# Windows), or whose peer is down (no carrier). A default route through the
# device namespace gives a query that does not leave by its own network a
# way out all the same; strace shows every datagram the finder sends (Wine's
# too: its client makes the call), so no send to C's broadcast address is
# no query by any interface. A device on lab's link answers from
# 203.0.113.21, a host of C's network: with C not searched, it is a device
# no network searched reaches (status 2).
ip -n "$finder_ns" route add default via 198.51.100.10 || fail "the default route"
ip netns exec "$finder_ns" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.fa.rp_filter=0
ip -n "$device_ns" addr add 203.0.113.21/32 dev da || fail "203.0.113.21 on da"
command -v strace >/dev/null || fail "strace is not installed: the sends cannot be seen"
# sends_to RUN ADDRESS: the finder's sends of run RUN to ADDRESS, as strace saw them.
sends_to() { grep -cF "inet_addr(\"$2\")" "$work/$1.trace"; }
# fb_carrier yes|no: waits until the kernel reports fb's carrier so.
fb_carrier() {
  for _ in $(seq 100); do
    if ip -n "$finder_ns" link show fb | grep -q LOWER_UP; then [ "$1" = yes ] && return 0
    else [ "$1" = no ] && return 0; fi
    sleep 0.1
  done
  fail "fb's carrier did not become $1"
}
printf 'lab : 198.51.100.1 255.255.255.0\nC : 203.0.113.1 255.255.255.0\n' >"$work/unsent.txt"
cases=(down gone)
# Wine reports an interface without carrier as an adapter that is up (its
# query leaves into nothing, measured): Windows' own answer, a disconnected
# adapter, only a real PC shows.
[ ${#runner[@]} -eq 0 ] && cases+=(no-carrier)
for case in "${cases[@]}"; do
  case $case in
    down) ip -n "$finder_ns" link set fb down ;;
    gone) ip -n "$finder_ns" addr del 203.0.113.1/24 dev fb ;;
    no-carrier) ip -n "$device_ns" link set db down && fb_carrier no ;;
  esac
  start_sim "unsent-$case" --listen 198.51.100.255 --device 198.51.100.10 --device 203.0.113.21
  saved_runner=("${runner[@]}")
  # (LeakSanitizer cannot run under a tracer: it stays off for these runs.)
  runner=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
          strace -f -qq -e trace=sendto,sendmsg -e signal=none -o "$work/unsent-$case.trace" "${runner[@]}")
  run_finder "unsent-$case" unsent.txt "unsent-$case.found"
  runner=("${saved_runner[@]}")
  echo "   $case: $(grep -m1 'cannot send' "$work/unsent-$case.err")"
  expect_eq "$case: status" 2 "$status"
  expect_eq "$case: sends to lab's broadcast address" 1 "$(sends_to "unsent-$case" 198.51.100.255)"
  expect_eq "$case: sends to C's broadcast address" 0 "$(sends_to "unsent-$case" 203.0.113.255)"
  expect_eq "$case: windows" 1 "$(windows "unsent-$case" | wc -l)"
  grep -qE '^trawlnet: cannot send the query to 203\.0\.113\.255 from 203\.0\.113\.1[ :].*; the network is not searched$' \
    "$work/unsent-$case.err" || fail "$case: not said: $(cat "$work/unsent-$case.err")"
  if judged "unsent-$case" "unsent-$case"; then
    expect_eq "$case: device list" "198.51.100.10 ${eol}." "$(cat "$work/unsent-$case.found"; printf .)"
    expect_eq "$case: the reply from C's network" 1 "$(grep -c '^trawlnet: the reply from 203.0.113.21 on network 198.51.100.1 (mask 255.255.255.0) is not listed: its address is outside the network$' "$work/unsent-$case.err")"
    expect_eq "$case: standard error lines" 2 "$(wc -l <"$work/unsent-$case.err")"
  fi
  case $case in
    down) ip -n "$finder_ns" link set fb up && fb_carrier yes ;;
    gone) ip -n "$finder_ns" addr add 203.0.113.1/24 dev fb ;;
    no-carrier) ip -n "$device_ns" link set db up && fb_carrier yes ;;
  esac
done
ip -n "$device_ns" addr del 203.0.113.21/32 dev da
ip -n "$finder_ns" route del default

stop_sims
echo "== network list file that does not exist: status 1, nothing sent, no device list"
start_sim no-list --listen 198.51.100.255 --device 198.51.100.12
run_finder no-list no-such-nets.txt found-none.txt
expect_eq "status" 1 "$status"
grep -q 'cannot open the network list file "no-such-nets.txt": No such file or directory' "$work/no-list.err" ||
  fail "no clear message: $(cat "$work/no-list.err")"
[ -e "$work/found-none.txt" ] && fail "device list file created"
grep -q 'start reception' "$work/no-list.out" && fail "a query was made"
grep -q 'query from' "$work/no-list.log" && fail "the simulator was queried"

stop_sims
echo "== a console closed at once (| true), 100 devices: the device list is whole, status 0"
printf 'addr add 198.51.100.%s/24 dev da\n' {100..199} | ip -n "$device_ns" -batch -
start_sim closed-100 --listen 198.51.100.255 --devices 198.51.100.100 100
# The reader is gone before the finder writes: its narration meets a closed pipe.
(cd "$work" && ip netns exec "$finder_ns" "${runner[@]}" "$trawlnet" lab.txt found-100.txt | true)
status=${PIPESTATUS[0]}
expect_eq "status" 0 "$status"
expect_eq "device list lines" 100 "$(wc -l <"$work/found-100.txt")"
expect_eq "device list" "$(for i in $(seq 100 199); do printf "198.51.100.$i ${eol}"; done; printf .)" \
  "$(cat "$work/found-100.txt"; printf .)"

stop_sims
echo "== a console closed at once (| true), one device: status 0"
start_sim closed-1 --listen 198.51.100.255 --device 198.51.100.10
(cd "$work" && ip netns exec "$finder_ns" "${runner[@]}" "$trawlnet" lab.txt found-1.txt | true)
status=${PIPESTATUS[0]}
expect_eq "status" 0 "$status"
expect_eq "device list" "198.51.100.10 ${eol}." "$(cat "$work/found-1.txt"; printf .)"

stop_sims
echo "== a device list file that takes no writes (/dev/full): devices on the console, status 1"
start_sim full --listen 198.51.100.255 --devices 198.51.100.10 3
run_finder full lab.txt /dev/full
expect_eq "status" 1 "$status"
judged full full &&
  expect_eq "devices on the console" "$(printf '198.51.100.10 \n198.51.100.11 \n198.51.100.12 ')" "$(console_devices full)"
expect_eq "message" \
  'trawlnet: cannot write the device list file "/dev/full": No space left on device; the devices are listed on the console' \
  "$(cat "$work/full.err")"

stop_sims
echo "== files in folders named outside the Western code page"
folder="Łukasz/日本"
mkdir -p "$work/$folder"
printf 'lab : 198.51.100.1 255.255.255.0\n' >"$work/$folder/nets.txt"
start_sim unicode --listen 198.51.100.255 --device 198.51.100.11
run_finder unicode "$folder/nets.txt" "$folder/found.txt"
expect_eq "status" 0 "$status"
judged unicode unicode && expect_eq "device list" "198.51.100.11 ${eol}." "$(cat "$work/$folder/found.txt" 2>&1; printf .)"
run_finder unicode-missing "$folder/missing.txt" "$folder/found-none.txt"
expect_eq "status" 1 "$status"
expect_eq "message" "trawlnet: cannot open the network list file \"$folder/missing.txt\": No such file or directory" \
  "$(cat "$work/unicode-missing.err")"
[ -e "$work/$folder/found-none.txt" ] && fail "device list file created"

stop_sims
echo "== a lossy network: a device that missed the first query, found with --tries 3 and listed once"
# 198.51.100.12 misses the first query (devsim --miss 1), 198.51.100.10 and
# 203.0.113.20 answer every query, the latter twice each time.
printf 'lossy : 198.51.100.1 255.255.255.0\nsecond : 203.0.113.1 255.255.255.0\n' >"$work/lossy.txt"
lossy_sims() {
  start_sim "$1-a" --listen 198.51.100.255 --device 198.51.100.10 --queries 3
  start_sim "$1-b" --listen 198.51.100.255 --device 198.51.100.12 --queries 3 --miss 1
  start_sim "$1-c" --listen 203.0.113.255 --device 203.0.113.20 --queries 3 --replies 2
}
lossy_sims once
run_finder once --tries 1 lossy.txt once.txt
stop_sims
expect_eq "--tries 1: status" 0 "$status"
grep -q '^devsim: lost: query 1 missed by 1 device(s), 0 reply(s) lost$' "$work/once-b.log" ||
  fail "--tries 1: 198.51.100.12 did not miss the query: $(cat "$work/once-b.log")"
# One query: the device that missed it is missing; one answering twice is listed twice.
judged once once-a once-c && expect_eq "--tries 1: device list" \
  "198.51.100.10 ${eol}203.0.113.20 ${eol}203.0.113.20 ${eol}." "$(cat "$work/once.txt"; printf .)"
grep -q 'queries sent' "$work/once.out" && fail "--tries 1: repeats counted: $(grep 'queries sent' "$work/once.out")"
lossy_sims thrice
run_finder thrice --tries 3 lossy.txt thrice.txt
stop_sims
expect_eq "--tries 3: status" 0 "$status"
expect_eq "--tries 3: standard error" "" "$(cat "$work/thrice.err")"
for sim in thrice-a thrice-b thrice-c; do
  expect_eq "--tries 3: queries heard by $sim" 3 "$(grep -c '^devsim: query from 198.51.100.1:\|^devsim: query from 203.0.113.1:' "$work/$sim.log")"
done
# The three queries of a network leave from its one socket.
expect_eq "--tries 3: source ports of the queries" 1 "$(sed -n 's/^devsim: query from [0-9.]*:\([0-9]*\)$/\1/p' "$work/thrice-a.log" | sort -u | wc -l)"
judged thrice thrice-a thrice-b thrice-c && {
  expect_eq "--tries 3: device list" \
    "198.51.100.10 ${eol}198.51.100.12 ${eol}203.0.113.20 ${eol}." "$(cat "$work/thrice.txt"; printf .)"
  expect_eq "--tries 3: queries and repeats" \
    "$(printf 'queries sent: 3, repeated replies: 3 \nqueries sent: 3, repeated replies: 5 ')" \
    "$(grep '^queries sent: ' "$work/thrice.out")"
  while read -r start end; do
    expect_eq "--tries 3: the window's end after its last query" "$((start + 2))" "$end"
  done < <(windows thrice)
}
expect_eq "--tries 3: windows" 2 "$(windows thrice | wc -l)"

finish
