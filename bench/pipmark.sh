#!/usr/bin/env bash
# Times pipmark against GNU tee and a plain copy (dd bs=128k) on large
# inputs, side by side, and measures pipmark's peak resident memory.
# Usage: bench/pipmark.sh [PIPMARK]   (default: build/pipmark/pipmark)
# Environment: RUNS (default 10), SIZE in bytes per input (default 500000000),
#              BENCH_DIR for the inputs and outputs (default: a fresh folder in /var/tmp).
set -euo pipefail
cd "$(dirname "$0")/.."
pipmark=$(realpath "${1:-build/pipmark/pipmark}")
runs=${RUNS:-10}
size=${SIZE:-500000000}
scripts/install-packages.sh hyperfine time coreutils
dir=${BENCH_DIR:-$(mktemp -d /var/tmp/pipmark-bench.XXXXXX)}
mkdir -p "$dir"
[[ -n ${BENCH_DIR:-} ]] || trap 'rm -rf "$dir"' EXIT

line_of() { head -c "$1" /dev/zero | tr '\0' "$2"; }
echo "Generating inputs of $size bytes in $dir"
# Whole lines only, so that each log must equal its input byte for byte.
repeat() { head -n $((size / (${#1} + 1))) < <(yes "$1") > "$dir/$2"; }
repeat "$(line_of 39 a)" lines40
repeat "$(line_of 4095 b)" lines4k
repeat "$(line_of 38 d)"$'\r' crlf40
{ line_of $((size - 1)) c; echo; } > "$dir/oneline"

printf '\n%-9s %10s %10s %10s %9s %9s %9s\n' input pipmark tee dd pm/tee pm/dd "peak RSS"
for input in lines40 lines4k oneline crlf40; do
  in=$dir/$input
  hyperfine --runs "$runs" --warmup 1 --style none --export-csv "$dir/$input.csv" \
    --prepare "rm -f '$dir'/out.*" \
    -n pipmark "'$pipmark' '$dir/out.log' > /dev/null < '$in'" \
    -n tee "tee '$dir/out.tee' > /dev/null < '$in'" \
    -n dd "dd bs=128k of='$dir/out.dd' < '$in' 2> /dev/null" > "$dir/$input.hyperfine" 2>&1
  median() { awk -F, -v name="$1" '$1 == name { print $4 }' "$dir/$input.csv"; }
  pm=$(median pipmark) tee=$(median tee) dd=$(median dd)
  rss=$(/usr/bin/time -f %M "$pipmark" "$dir/out.log" < "$in" 2>&1 > /dev/null | tail -1)
  [[ $input == crlf40 ]] || cmp -s "$dir/out.log" "$in" || { echo "pipmark's log differs from $input" >&2; exit 1; }
  awk -v i="$input" -v p="$pm" -v t="$tee" -v d="$dd" -v r="$rss" \
    'BEGIN { printf "%-9s %9.3fs %9.3fs %9.3fs %9.2f %9.2f %6d KB\n", i, p, t, d, p / t, p / d, r }'
done
echo
echo "Medians of $runs runs each (hyperfine); pipmark's console to /dev/null, every log to a file in $dir."
echo "Peak RSS: /usr/bin/time -f %M, one run per input."
