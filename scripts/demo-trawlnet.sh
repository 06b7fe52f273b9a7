#!/usr/bin/env bash
# Demo of trawlnet; called by demo.sh with $bin and $work set.
set -euo pipefail
echo "(trawlnet demo: not built yet)"
