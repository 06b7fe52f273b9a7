#!/usr/bin/env bash
# Demo of trawlnet; called by demo.sh with $bin and $work set.
# Loopback only: the device simulator stands in for three devices at
# 127.0.0.2-127.0.0.4 and listens on 127.255.255.255, the broadcast address of
# 127.0.0.0/8. The finder's network list names 127.0.0.1 with mask 255.0.0.0,
# so its one query goes to 127.255.255.255 and never leaves this machine.
set -euo pipefail
nets="$work/trawlnet-nets.txt"
found="$work/trawlnet-devices.txt"
cat >"$nets" <<'NETS'
# networks to search, one a line: label, separator, local address, mask
loopback : 127.0.0.1 255.0.0.0
NETS

"$bin/tools/devsim" --listen 127.255.255.255 --devices 127.0.0.2 3 --queries 1 --timeout 10 >"$work/devsim.log" 2>&1 &
sim=$!
trap 'kill "$sim" 2>/dev/null || true' EXIT
for _ in $(seq 50); do grep -q ready "$work/devsim.log" && break; sleep 0.1; done

echo "=== trawlnet: network list file $nets"
cat "$nets"
echo "=== trawlnet $nets $found   (console follows)"
status=0
"$bin/trawlnet/trawlnet" "$nets" "$found" || status=$?
echo "=== trawlnet exit status: $status"
echo "=== device list file $found"
cat "$found"
wait "$sim" || true
echo "=== simulator log"
cat "$work/devsim.log"
