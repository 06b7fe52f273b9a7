#!/usr/bin/env bash
# Demo of trawlnet; called by demo.sh with $bin and $work set.
# Loopback only: the device simulator stands in for three devices at
# 127.0.0.2-127.0.0.4 and listens on 127.255.255.255, the broadcast address of
# 127.0.0.0/8. The finder's network list names 127.0.0.1 with mask 255.0.0.0,
# so its one query goes to 127.255.255.255 and never leaves this machine.
set -euo pipefail
nets="$work/trawlnet-nets.txt"
found="$work/trawlnet-devices.txt"
narration="$work/trawlnet-narration.txt"
# One network, no comment: trawlnet names each comment line on standard
# error, which here would be a warning about the demo's own file.
printf 'loopback : 127.0.0.1 255.0.0.0\n' >"$nets"

"$bin/tools/devsim" --listen 127.255.255.255 --devices 127.0.0.2 3 --queries 1 --timeout 10 >"$work/devsim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q ready "$work/devsim.log" && break; sleep 0.1; done

echo "=== trawlnet: the network list file $nets (label : this machine's address mask)"
cat "$nets"
echo "=== trawlnet $nets $found > narration"
echo "    (standard error shows here what a person must act on: nothing, when all goes well)"
status=0
"$bin/trawlnet/trawlnet" "$nets" "$found" >"$narration" || status=$?
echo "=== exit status: $status (0: every network searched as the list names it)"
echo "=== the result: the device list file $found, one device a line"
cat "$found"
echo "=== for diagnosis only: trawlnet's narration (its standard output), what it did step by step"
cat "$narration"
wait "$sim" || true
echo "=== the simulator's log: the query it got and the replies it sent"
cat "$work/devsim.log"
