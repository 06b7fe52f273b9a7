#!/usr/bin/env bash
# trawlnet benchmark, in two network namespaces made for it and removed after:
#   finder  fa 198.51.100.1/24  <-veth->  da 198.51.100.2-.251/24  devices
# 1. CPU time (user + system) of one run over one network where no device
#    answers, against its wall time: the window must sleep, not spin.
# 2. 250 simulated devices, each answering the one query twice with 512
#    bytes, all at once: how many of the 500 replies the finder lists, with
#    its own receive queue and with the system's default one (a second build
#    with TRAWLNET_RECEIVE_BUFFER=0).
# 3. The same burst with net.core.rmem_max at the stock 212992, which caps
#    SO_RCVBUF: the finder as root (it may force the queue past the cap) and
#    as nobody (it may not), and, when BASELINE names another build of the
#    finder (e.g. of an older commit), that one as root. rmem_max is the whole
#    system's setting (a namespace cannot change its own): it is set for this
#    part alone and put back however the script ends.
# Usage: [RUNS=5] [BASELINE=path/to/trawlnet] bench/trawlnet.sh [build-dir]
#        (root; run from the project's root)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-5}
trawlnet=$(realpath "$build/trawlnet/trawlnet")
baseline=${BASELINE:+$(realpath "$BASELINE")}
stock_rmem_max=212992
devsim=$(realpath "$build/tools/devsim")
[ "$(id -u)" -eq 0 ] || { echo "needs root (network namespaces)"; exit 1; }

default_build=build-bench-default
cmake -S . -B "$default_build" -G Ninja -DBUILD_TESTS=OFF -DTRAWLNET_RECEIVE_BUFFER=0 >/dev/null
cmake --build "$default_build" --target trawlnet >/dev/null
trawlnet_default=$(realpath "$default_build/trawlnet/trawlnet")

finder_ns=tbf-$$
device_ns=tbd-$$
work=$(mktemp -d)
sim=
saved_rmem_max=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  [ -n "$saved_rmem_max" ] && sysctl -qw net.core.rmem_max="$saved_rmem_max"
  ip netns del "$finder_ns" 2>/dev/null
  ip netns del "$device_ns" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
ip netns add "$finder_ns"
ip netns add "$device_ns"
ip -n "$finder_ns" link set lo up
ip -n "$device_ns" link set lo up
ip -n "$finder_ns" link add fa type veth peer name da netns "$device_ns"
ip -n "$finder_ns" addr add 198.51.100.1/24 dev fa
for host in $(seq 2 251); do echo "addr add 198.51.100.$host/24 dev da"; done | ip -n "$device_ns" -batch -
ip -n "$finder_ns" link set fa up
ip -n "$device_ns" link set da up
for _ in $(seq 50); do ip -n "$finder_ns" link show fa | grep -q LOWER_UP && break; sleep 0.1; done
printf 'bench : 198.51.100.1 255.255.255.0\n' >"$work/nets.txt"

median() { sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2}'; }

# Prints one row: label, median wall time, median user+sys time and their ratio, over $runs runs of the command.
time_row() {
  local label=$1; shift
  : >"$work/times"
  for _ in $(seq "$runs"); do { time "$@" >/dev/null; } 2>>"$work/times"; done
  local wall cpu
  wall=$(awk '{print $1}' "$work/times" | median)
  cpu=$(awk '{print $2 + $3}' "$work/times" | median)
  printf '%-36s %10.3f s %14.3f s %9.2f %%\n' "$label" "$wall" "$cpu" \
    "$(awk -v c="$cpu" -v w="$wall" 'BEGIN {print 100 * c / w}')"
}

echo "== 1. one network, no device: CPU time against wall time ($runs runs each; goal < 2 %)"
TIMEFORMAT='%R %U %S'
printf '%-36s %12s %16s %10s\n' "run" "median wall" "median user+sys" "cpu/wall"
time_row "trawlnet, 1 network, no device" ip netns exec "$finder_ns" "$trawlnet" "$work/nets.txt" "$work/found.txt"
time_row "reference: ip netns exec true" ip netns exec "$finder_ns" true

# One row per run of the burst: replies listed, windows, the kernel's count of
# datagrams dropped for a full receive queue. $1: runs, $2: label, then the
# command that starts the finder (a binary, or e.g. setpriv ... binary).
burst() {
  local count=$1 label=$2 listed=() windows drops_before drops_after
  shift 2
  for _ in $(seq "$count"); do
    ip netns exec "$device_ns" "$devsim" --listen 198.51.100.255 --devices 198.51.100.2 250 --replies 2 --size 512 \
      --queries 1 --timeout 20 >"$work/sim.log" 2>&1 &
    sim=$!
    for _ in $(seq 50); do grep -q ready "$work/sim.log" && break; sleep 0.1; done
    drops_before=$(ip netns exec "$finder_ns" awk '/^Udp: [0-9]/ {print $6}' /proc/net/snmp)
    : >"$work/found.txt"
    ip netns exec "$finder_ns" "$@" "$work/nets.txt" "$work/found.txt" >"$work/console.txt"
    drops_after=$(ip netns exec "$finder_ns" awk '/^Udp: [0-9]/ {print $6}' /proc/net/snmp)
    wait "$sim" || true
    sim=
    windows=$(grep -c '^start reception' "$work/console.txt")
    listed+=("$(wc -l <"$work/found.txt")/500 (windows: $windows, queue drops: $((drops_after - drops_before)))")
  done
  for row in "${listed[@]}"; do
    printf '%-44s %s\n' "$label" "$row"
    label=
  done
}

echo
echo "== 2. 250 devices x 2 replies x 512 bytes at once: replies listed (3 runs each)"
burst 3 "receive queue asked for by trawlnet" "$trawlnet"
burst 3 "system default receive queue" "$trawlnet_default"
echo
echo "== 3. the same burst with net.core.rmem_max=$stock_rmem_max ($runs runs each)"
saved_rmem_max=$(sysctl -n net.core.rmem_max)
sysctl -qw net.core.rmem_max="$stock_rmem_max"
# nobody reads the list and writes the (existing) device list in $work.
chmod o+x "$work"
chmod o+rw "$work/found.txt"
burst "$runs" "trawlnet as root" "$trawlnet"
burst "$runs" "trawlnet as nobody (no CAP_NET_ADMIN)" \
  setpriv --reuid=nobody --regid=nogroup --clear-groups --inh-caps=-all "$trawlnet"
[ -n "$baseline" ] && burst "$runs" "BASELINE as root" "$baseline"
sysctl -qw net.core.rmem_max="$saved_rmem_max"
saved_rmem_max=
echo
echo "kernel: $(uname -r); net.core.rmem_default=$(sysctl -n net.core.rmem_default) rmem_max=$(sysctl -n net.core.rmem_max)"
