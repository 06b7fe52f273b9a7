#!/usr/bin/env bash
# Demo of pipmark; called by demo.sh with $bin and $work set.
set -euo pipefail

# Stands in for an update command: heading lines, plain lines, a progress
# counter redrawn with CR, and a line ended Windows-style (CR LF).
sample_update() {
  echo ">>> Checking the device"
  for item in bootloader firmware settings; do
    echo "found $item"
    sleep 0.3
  done
  echo ">>> Copying files"
  for pct in 0 10 20 30 40 50 60 70 80 90; do
    printf 'copying firmware.bin %3d%%\r' "$pct"
    sleep 0.15
  done
  printf 'copying firmware.bin 100%%\r\n'
  echo ">>> Verifying"
  for block in 1 2 3 4 5 6; do
    echo "block $block ok"
    sleep 0.15
  done
  echo ">>> Done"
  echo "update finished"
}

echo "=== pipmark: sample_update | pipmark \"\$work/update.log\""
echo "    (the console: each heading, a line that starts with \">>> \", in full; a dot for every other line)"
status=0
sample_update | "$bin/pipmark/pipmark" "$work/update.log" || status=$?
echo
echo "=== exit status: $status (0: the whole input is in the log)"
echo "=== the log, $work/update.log: every line as the update wrote it"
cat "$work/update.log"
