#!/usr/bin/env bash
# trawlnet on a lossy network: the share of 50 simulated devices found with
# --tries 1 and --tries 3, side by side, in a namespace pair made for it and
# removed after (trawlnet/tests/netns-lib.sh; the devices at
# 198.51.100.100-.149 behind the finder's 198.51.100.1/24):
#   none      no loss: both find all 50, each listed once; --tries 1's list is
#             the one a run without the option writes (and BASELINE's, an older
#             build of the finder, when given);
#   nftables  10 % of the datagrams dropped each way as the receiving side
#             takes them (lossy_pair): a query lost so is lost to all 50;
#   devsim    10 % lost each way device by device (devsim --drop, a seed per
#             run): each device misses a query, or loses a reply, on its own.
# Each device is found with --tries 1 when neither its query nor its reply is
# lost, 0.9 x 0.9 = 81 %; with --tries 3 unless all three exchanges fail,
# 1 - 0.19^3 = 99.3 %. Not a test: it prints the figures.
# Usage: [RUNS=20] [BASELINE=path/to/trawlnet] bench/trawlnet-lossy.sh [build-dir]
#        (root, nftables; run from the project's root)
set -uo pipefail
source "$(dirname "$0")/../cmake/contain.sh"
contain "$@"
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${RUNS:-20}
trawlnet=$(realpath "$build/trawlnet/trawlnet")
devsim=$(realpath "$build/tools/devsim")
baseline=${BASELINE:+$(realpath "$BASELINE")}
runner=()
source trawlnet/tests/netns-lib.sh
require_namespaces
finder_ns=tlf-$$
device_ns=tld-$$
setup_pair "$finder_ns" "$device_ns"
for host in $(seq 100 149); do echo "addr add 198.51.100.$host/24 dev da"; done | ip -n "$device_ns" -batch - ||
  { echo "cannot give the devices their addresses"; exit 1; }
printf 'bench : 198.51.100.1 255.255.255.0\n' >"$work/nets.txt"
devices=50
for host in $(seq 100 149); do printf '198.51.100.%s \n' "$host"; done >"$work/all.txt"

# rows LABEL TRIES [DEVSIM-OPTION...]: $runs runs; prints the share found, the
# fewest found in a run, the devices listed more than once, and the repeats
# the narration counted.
rows() {
  local label=$1 tries=$2 run found=0 fewest=$devices twice=0 repeats=0 n
  shift 2
  for run in $(seq "$runs"); do
    start_sim "sim" --listen 198.51.100.255 --devices 198.51.100.100 "$devices" --queries 3 "$@" --seed "$run"
    if [ "$tries" = none ]; then
      run_finder "run" nets.txt found.txt
    else
      run_finder "run" --tries "$tries" nets.txt found.txt
    fi
    stop_sims
    [ "$status" -eq 0 ] || echo "  run $run: status $status: $(head -c 300 "$work/run.err")"
    n=$(sort -u "$work/found.txt" | wc -l)
    found=$((found + n))
    ((n < fewest)) && fewest=$n
    twice=$((twice + $(wc -l <"$work/found.txt") - n))
    repeats=$((repeats + $(awk '/^queries sent: [0-9]*, repeated replies: [0-9]* $/ {n += $6} END {print n + 0}' "$work/run.out")))
  done
  printf '%-34s %-8s %8.1f %%  %6s  %6s  %7s\n' "$label" "$tries" \
    "$(awk -v f="$found" -v all="$((devices * runs))" 'BEGIN {print 100 * f / all}')" "$fewest" "$twice" "$repeats"
}

echo "== $devices devices, $runs runs per row"
printf '%-34s %-8s %10s  %6s  %6s  %7s\n' "network" "--tries" "found" "fewest" "twice" "repeats"
rows "no loss" 1
rows "no loss" 3
# The list --tries 1 writes is the one a run without the option writes.
start_sim "sim" --listen 198.51.100.255 --devices 198.51.100.100 "$devices"
run_finder "plain" nets.txt plain.txt
stop_sims
start_sim "sim" --listen 198.51.100.255 --devices 198.51.100.100 "$devices"
run_finder "one" --tries 1 nets.txt one.txt
stop_sims
cmp -s "$work/plain.txt" "$work/one.txt" && cmp -s "$work/all.txt" "$work/one.txt" &&
  echo "no loss: --tries 1 and no option list the same $devices lines, in the devices' order" ||
  echo "no loss: the lists differ: $(diff "$work/plain.txt" "$work/one.txt" | head -5)"
if [ -n "$baseline" ]; then
  start_sim "sim" --listen 198.51.100.255 --devices 198.51.100.100 "$devices"
  (cd "$work" && ip netns exec "$finder_ns" "$baseline" nets.txt base.txt >/dev/null 2>&1)
  stop_sims
  cmp -s "$work/base.txt" "$work/one.txt" && echo "no loss: BASELINE lists the same" ||
    echo "no loss: BASELINE's list differs: $(diff "$work/base.txt" "$work/one.txt" | head -5)"
fi
rows "devsim --drop 10, device by device" 1 --drop 10
rows "devsim --drop 10, device by device" 3 --drop 10
lossy_pair "$finder_ns" "$device_ns" 10 || exit 1
rows "nftables 10 % each way" 1
rows "nftables 10 % each way" 3
echo "kernel: $(uname -r); $(nproc) CPUs; load: $(cut -d' ' -f1-3 /proc/loadavg)"
