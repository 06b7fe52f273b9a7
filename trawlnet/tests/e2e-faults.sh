#!/usr/bin/env bash
# trawlnet against faulty devices and faulty network list files: a flood of
# replies for the whole window, replies of the edge sizes, a device answering
# from several addresses, a list file of binary garbage, an empty one and a
# directory; interfaces that are down or have no carrier; the receive queue
# asked for as root and as a user without CAP_NET_ADMIN. Each scenario has a namespace pair of its own (see netns-lib.sh),
# so that their windows run side by side; the checks follow once all are done.
# Needs root; otherwise it says SKIPPED and exits 77 (a skip for CTest).
# Usage: e2e-faults.sh TRAWLNET DEVSIM
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
contain "$@"
trawlnet=$(realpath "$1")
devsim=$(realpath "$2")
runner=()
need_program "$trawlnet" "$devsim"

source "$(dirname "$0")/netns-lib.sh" || exit 1
require_namespaces

# A finder that waits out a window asks for a datagram a handful of times;
# one that spins asks thousands of times. strace counts the asks.
max_receive_calls=20
count_receives=()
# (LeakSanitizer cannot run under a tracer: it stays off for these runs.)
if command -v strace >/dev/null; then
  count_receives=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
                  strace -f -qq -e trace=recvfrom,recvmsg,recvmmsg)
fi

# Runs the finder like run_finder, under strace when there is one: the
# receive calls it made are in $work/$1.receives.
run_finder_counting_receives() {
  local name=$1
  if [ ${#count_receives[@]} -eq 0 ]; then run_finder "$@"; return; fi
  local saved=("${runner[@]}")
  runner=("${count_receives[@]}" -o "$work/$name.receives")
  run_finder "$@"
  runner=("${saved[@]}")
}

net_a='lab : 198.51.100.1 255.255.255.0'
net_b='second : 203.0.113.1 255.255.255.0'
printf '%s\n' "$net_a" >"$work/net-a.txt"
printf '%s\n%s\n' "$net_a" "$net_b" >"$work/net-ab.txt"
: >"$work/empty.txt"
mkdir "$work/list-dir"
# Binary garbage, the same on every run: every byte value in three orders,
# a long run of 0xFF without a line end, NULs, and bare CRs. Builtins only:
# a process per byte took 78 of this test's 147 s on a machine loaded 15
# times over its cores.
{
  for order in 'i' '255 - i' '(i * 37 + 11) % 256'; do
    for ((i = 0; i < 256; i++)); do
      printf -v byte '\\%03o' $((order))
      printf "$byte"
    done
  done
  head -c 1000 /dev/zero | tr '\0' '\377'
  printf '\0\0\r\r\n\0'
} >"$work/garbage.bin"

# --- the scenarios; each runs in its own pair, in the background

scenario_flood() {
  # Two devices flood past the window's end; a third hears the query and keeps quiet.
  # The window closes at most two seconds after the query; the flood outlasts it.
  start_sim flood --listen 198.51.100.255 --device 198.51.100.10 --device 198.51.100.11 --flood 2500
  start_sim flood-quiet --listen 198.51.100.255 --device 198.51.100.12 --silent
  run_finder flood net-a.txt flood.found
  wait "${sims[0]}"  # the flood ends by itself and reports what it sent
}

reply_sizes=(11:198.51.100.10 512:198.51.100.11 513:198.51.100.12 65507:198.51.100.13)
scenario_sizes() {
  for entry in "${reply_sizes[@]}"; do
    start_sim "size-${entry%%:*}" --listen 198.51.100.255 --device "${entry#*:}" --size "${entry%%:*}"
  done
  run_finder sizes net-a.txt sizes.found
}

short_sizes=(0 1 10)
scenario_short() {
  start_sim "short-$1" --listen 198.51.100.255 --device 198.51.100.10 --size "$1"
  run_finder_counting_receives "short-$1" net-a.txt "short-$1.found"
}

scenario_several_addresses() {
  # One device with addresses on both networks, listening on all of them,
  # answers each network's query from every address it has: each address is
  # listed where it is a host, and said where it is not.
  start_sim several --listen 0.0.0.0 --device 198.51.100.10 --device 198.51.100.11 --device 203.0.113.20 --queries 2
  run_finder several net-ab.txt several.found
}

# A list file naming no network: the adapter list of the finder's namespace.
scenario_no_network() {
  local name=$1 list=$2
  start_sim "$name-a" --listen 198.51.100.255 --device 198.51.100.10
  start_sim "$name-b" --listen 203.0.113.255 --device 203.0.113.20
  run_finder "$name" "$list" "$name.found"
}

# Without arguments, with one of the two interfaces not usable (see launch);
# the device $3 answers on the other network, $2.0/24.
scenario_unusable_interface() {
  start_sim "$1" --listen "$2.255" --device "$3"
  run_finder "$1"
}

# Which setsockopt calls the finder makes for its receive queue, as root and
# as nobody (no CAP_NET_ADMIN); strace writes them to $work/$1.setsockopt.
scenario_receive_queue() {
  local name=$1 user=()
  [ "$name" = queue-user ] && user=(setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all)
  chmod o+x "$work"  # nobody reads net-a.txt there
  start_sim "$name" --listen 198.51.100.255 --device 198.51.100.10
  runner=(env "ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
          strace -f -qq -e trace=setsockopt -o "$work/$name.setsockopt" "${user[@]}")
  run_finder "$name" net-a.txt
}

scenario_directory() {
  start_sim directory --listen 198.51.100.255 --device 198.51.100.10
  run_finder directory list-dir directory.found
}

# Shapes a scenario's namespace pair before it runs.
prepare_pair() {  # name, finder namespace, device namespace
  local name=$1 fns=$2 dns=$3
  [ "$name" = sizes ] && ip -n "$dns" addr add 198.51.100.13/24 dev da
  # Down keeps the interface's address; a peer that is down leaves fb without a carrier.
  [ "$name" = down ] && ip -n "$fns" link set fa down
  if [ "$name" = no-carrier ]; then
    ip -n "$dns" link set db down
    # The kernel reports the lost carrier (IFF_RUNNING off) a moment later.
    for _ in $(seq 50); do ip -n "$fns" link show fb | grep -q 'state DOWN' && break; sleep 0.1; done
  fi
  # Replies from the other network's address come in on this link: take them.
  [ "$name" = several ] && ip netns exec "$fns" sysctl -qw net.ipv4.conf.all.rp_filter=0 \
    net.ipv4.conf.fa.rp_filter=0 net.ipv4.conf.fb.rp_filter=0
  return 0
}
launch flood scenario_flood
launch sizes scenario_sizes
for size in "${short_sizes[@]}"; do launch "short-$size" scenario_short "$size"; done
launch several scenario_several_addresses
launch garbage scenario_no_network garbage garbage.bin
launch empty scenario_no_network empty empty.txt
launch directory scenario_directory
launch down scenario_unusable_interface down 203.0.113 203.0.113.20
launch no-carrier scenario_unusable_interface no-carrier 198.51.100 198.51.100.10
if command -v strace >/dev/null && command -v setpriv >/dev/null; then
  launch queue-root scenario_receive_queue queue-root
  launch queue-user scenario_receive_queue queue-user
fi
wait_launched

# --- the checks

# Checks run $1 ended with status 0, wrote nothing to standard error (or the
# lines $3) and that every window closed two seconds after the second it
# started in; $2 windows. Status 1, with nothing checked, when the run's
# result was lost to the machine's load (judged, with the simulators $4...).
expect_complete_run() {
  judged "$1" "${@:4}" || return 1
  expect_eq "$1: status" 0 "$(cat "$work/$1.status")"
  expect_eq "$1: standard error" "${3:-}" "$(cat "$work/$1.err")"
  expect_eq "$1: windows" "$2" "$(windows "$1" | wc -l)"
  local start end
  while read -r start end; do
    expect_eq "$1: window end" "$((start + 2))" "$end"
  done < <(windows "$1")
}

echo "== a flood of replies for the whole window"
# Replies the flood pushes past the receive queue while the finder is busy
# are lost; where that happened, standard error counts them, and says nothing else.
# (The flood outlasts the window on purpose: only the window's readings judge it.)
if expect_complete_run flood 1 "$(grep -E \
  '^trawlnet: [1-9][0-9]* replies to the query to 198\.51\.100\.255 were lost: the receive queue overflowed$' \
  "$work/flood.err")"; then
  grep -q 'query from 198.51.100.1:' "$work/flood-quiet.log" || fail "flood: the quiet device did not hear the query"
  grep -q '^devsim: flood: [1-9][0-9]* datagrams sent' "$work/flood.log" || fail "flood: no flood was sent"
  expect_eq "flood: devices listed" "$(printf '198.51.100.10 \n198.51.100.11 ')" "$(sort -u "$work/flood.found")"
  expect_eq "flood: one line per reply taken" "$(grep -c '^received at: ' "$work/flood.out")" \
    "$(wc -l <"$work/flood.found")"
  echo "   replies taken: $(wc -l <"$work/flood.found"); $(cat "$work/flood.err")"
fi

echo "== replies of 11, 512, 513 and 65507 bytes: each listed once"
expect_complete_run sizes 1 "" size-11 size-512 size-513 size-65507 &&
  expect_eq "sizes: devices listed" "$(printf '198.51.100.10 \n198.51.100.11 \n198.51.100.12 \n198.51.100.13 ')" \
    "$(sort "$work/sizes.found")"

echo "== datagrams of 0, 1 and 10 bytes are not replies; the window is waited out"
for size in "${short_sizes[@]}"; do
  name=short-$size
  expect_complete_run "$name" 1 "" "$name" || continue
  grep -q 'query from 198.51.100.1:' "$work/$name.log" || fail "$name: the device was not queried"
  grep -q 'sendto' "$work/$name.log" && fail "$name: the device could not answer"
  expect_eq "$name: device list" "" "$(cat "$work/$name.found")"
  if [ -f "$work/$name.receives" ]; then
    calls=$(grep -c 'recv' "$work/$name.receives")
    [ "$calls" -ge 1 ] && [ "$calls" -le "$max_receive_calls" ] ||
      fail "$name: $calls receive calls in one window: it does not wait"
  else
    echo "SKIPPED: $name: no strace here to count the receive calls"
  fi
done

echo "== a device answering from several addresses, on both networks: listed where a host, said where not"
not_listed() {  # source, local address: the line for a reply from outside the /24
  printf 'trawlnet: the reply from %s on network %s (mask 255.255.255.0) is not listed: its address is outside the network\n' "$1" "$2"
}
expect_complete_run several 2 "$(not_listed 203.0.113.20 198.51.100.1
  not_listed 198.51.100.10 203.0.113.1
  not_listed 198.51.100.11 203.0.113.1)" several &&
  expect_eq "several: device list" "$(printf '198.51.100.10 \n198.51.100.11 \n203.0.113.20 \n.')" \
  "$(cat "$work/several.found"; printf .)"

for entry in garbage:garbage.bin empty:empty.txt; do
  name=${entry%%:*}
  echo "== network list file that names no network ($name): the adapter list"
  expect_complete_run "$name" 2 \
    "trawlnet: the network list file \"${entry#*:}\" names no network; the adapter list is searched instead" \
    "$name-a" "$name-b" || continue
  grep -q $'^\tIP Address: \t198.51.100.1$' "$work/$name.out" || fail "$name: adapter fa not taken"
  grep -q $'^\tIP Address: \t203.0.113.1$' "$work/$name.out" || fail "$name: adapter fb not taken"
  grep -q 'local socket address is' "$work/$name.out" && fail "$name: a network taken from the list file"
  expect_eq "$name: device list" "$(printf '198.51.100.10 \n203.0.113.20 \n.')" "$(cat "$work/$name.found"; printf .)"
done

echo "== network list file that is a directory: status 1, nothing sent, no device list"
expect_eq "directory: status" 1 "$(cat "$work/directory.status")"
grep -q '"list-dir": Is a directory$' "$work/directory.err" ||
  fail "directory: no clear message: $(cat "$work/directory.err")"
grep -q 'start reception' "$work/directory.out" && fail "directory: a query was made"
grep -q 'query from' "$work/directory.log" && fail "directory: the simulator was queried"
[ -e "$work/directory.found" ] && fail "directory: device list file created"

for entry in "down:fa:203.0.113.20" "no-carrier:fb:198.51.100.10"; do
  IFS=: read -r name unusable device <<<"$entry"
  echo "== without arguments, interface $unusable $name: listed with 0.0.0.0, no entry, no failed send"
  expect_complete_run "$name" 1 "" "$name" || continue
  expect_eq "$name: devices on the console" "$device " "$(console_devices "$name")"
  grep -q 'sendto() failed' "$work/$name.out" && fail "$name: a query was tried through $unusable (sendto failed)"
  expect_eq "$name: the lines of $unusable" \
    "$(printf '\tAdapter Name: \t%s\n\tAdapter Desc: \tnetwork interface %s (%s)\n\tIP Address: \t0.0.0.0\n\tIP Mask: \t0.0.0.0' \
      "$unusable" "$unusable" "$([ "$name" = down ] && echo down || echo 'up, no carrier')")" \
    "$(grep -A3 $'^\tAdapter Name: \t'"$unusable"'$' "$work/$name.out")"
done

if [ -f "$work/queue-root.setsockopt" ]; then
  echo "== receive queue: forced past net.core.rmem_max as root, asked for as a user"
  for name in queue-root queue-user; do
    expect_complete_run "$name" 1 "" "$name" || continue
    expect_eq "$name: devices on the console" "198.51.100.10 " "$(console_devices "$name")"
  done
  expect_eq "queue-root: queue calls" "SO_RCVBUFFORCE, [2097152], 4) = 0" \
    "$(grep -o 'SO_RCVBUF.*' "$work/queue-root.setsockopt")"
  expect_eq "queue-user: queue calls" "$(printf 'SO_RCVBUFFORCE, [2097152], 4) = -1 EPERM (Operation not permitted)\nSO_RCVBUF, [2097152], 4) = 0')" \
    "$(grep -o 'SO_RCVBUF.*' "$work/queue-user.setsockopt")"
else
  echo "SKIPPED: receive queue: no strace or setpriv here"
fi

finish
