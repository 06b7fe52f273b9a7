#!/usr/bin/env bash
# Demo of pipmark; called by demo.sh with $bin and $work set.
set -euo pipefail
echo "(pipmark demo: not built yet)"
