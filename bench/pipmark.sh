#!/usr/bin/env bash
# Times pipmark against GNU tee and a plain copy (cat > FILE) at the end of a
# pipe, on six inputs that differ in their line ends, checks every log, and
# measures pipmark's peak resident memory.
# Usage: bench/pipmark.sh [PIPMARK]   (default: build/pipmark/pipmark)
# Environment: RUNS (default 5), SIZE in bytes per input (default 200000000),
#              BENCH_DIR for the inputs and outputs (default: a fresh folder in
#              /var/tmp, removed at the end).
#
# Each measured command reads `cat INPUT` through a pipe. Its CPU time (user +
# sys) and wall-clock time are taken with bash's `time` keyword on the right-hand
# side of the pipe, so the cat that feeds it is not counted. The three programs
# take turns run by run, each writing a fresh file; the table shows medians.
set -euo pipefail
cd "$(dirname "$0")/.."
pipmark=$(realpath "${1:-build/pipmark/pipmark}")
runs=${RUNS:-5}
size=${SIZE:-200000000}
[[ -x $pipmark ]] || { echo "no pipmark at $pipmark: build it first" >&2; exit 1; }
dir=${BENCH_DIR:-$(mktemp -d /var/tmp/pipmark-bench.XXXXXX)}
mkdir -p "$dir"
if [[ -n ${BENCH_DIR:-} ]]; then trap 'rm -f "$dir"/out.* "$dir"/times.* "$dir"/rss "$dir"/shown' EXIT
else trap 'rm -rf "$dir"' EXIT; fi

inputs=(lf40 crlf40 cr40 mixed40 redraw oneline)
declare -A title=(
  [lf40]="40-byte lines, LF" [crlf40]="40-byte lines, CR LF" [cr40]="40-byte lines, CR"
  [mixed40]="40-byte lines, LF/CR LF/CR at random" [redraw]="progress redraws (80 B, CR; LF every 100)"
  [oneline]="one line of SIZE bytes")

text() { head -c "$1" /dev/zero | tr '\0' "$2"; }
generate() (  # yes ends by SIGPIPE: no pipefail here
  set +o pipefail
  local n=$((size / 40)) out=$dir/$1
  [[ -s $out ]] && return 0
  case $1 in
    lf40) yes "$(text 39 a)" | head -n "$n" > "$out" ;;
    crlf40) yes "$(text 38 b)"$'\r' | head -n "$n" > "$out" ;;
    cr40) yes "$(text 39 d)" | head -n "$n" | tr '\n' '\r' > "$out" ;;
    mixed40) awk -v n="$n" -v a="$(text 39 e)" 'BEGIN {
               srand(7); b = substr(a, 2)
               for (i = 0; i < n; i++) { r = i < n - 1 ? int(rand() * 3) : 0  # ends with LF: sed keeps a final CR
                 if (r == 0) printf "%s\n", a; else if (r == 1) printf "%s\r\n", b; else printf "%s\r", a } }' > "$out" ;;
    redraw) awk -v n=$((size / 80)) 'BEGIN {
              for (i = 1; i <= n; i++) {
                bar = substr("##################################################", 1, int((i % 100) / 2))
                printf "%-79s%s", sprintf("copying update.bin %3d%% [%-50s]", i % 100, bar), (i % 100 ? "\r" : "\n") } }' > "$out" ;;
    oneline) { text $((size - 1)) c; echo; } > "$out" ;;
  esac
)
# What the log must hold: every terminator as LF.
expected() {
  case $1 in
    lf40 | oneline) cat "$dir/$1" ;;
    crlf40) tr -d '\r' < "$dir/$1" ;;
    cr40 | redraw) tr '\r' '\n' < "$dir/$1" ;;
    mixed40) sed 's/\r$//' "$dir/$1" | tr '\r' '\n' ;;
  esac
}

run_pipmark() { "$pipmark" "$dir/out.log" > /dev/null; }
run_tee() { tee "$dir/out.tee" > /dev/null; }
run_cat() { cat > "$dir/out.cat"; }
# Appends "CPU WALL" of one run of run_$2 on input $1 to times.$1.$2.
measure() {
  local TIMEFORMAT='%3U %3S %3R' t
  rm -f "$dir"/out.*
  t=$(cat "$dir/$1" | { time "run_$2"; } 2>&1)
  awk '{ printf "%.3f %.3f\n", $1 + $2, $3 }' <<< "$t" >> "$dir/times.$1.$2"
}
median() {  # column $2 of times file $1
  awk -v c="$2" '{ print $c }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

echo "Generating inputs of about $size bytes in $dir"
for input in "${inputs[@]}"; do generate "$input"; done

printf '\n%-44s | %27s | %11s | %27s | %11s | %8s |\n' "" "CPU (user + sys), median" "pipmark ÷" \
  "wall clock, median" "pipmark ÷" "pipmark"
printf '%-44s | %8s %8s %9s | %5s %5s | %8s %8s %9s | %5s %5s | %8s | %s\n' input pipmark tee "cat>FILE" tee cat \
  pipmark tee "cat>FILE" tee cat "peak RSS" goal
status=0
for input in "${inputs[@]}"; do
  rm -f "$dir"/times.*
  for ((run = 0; run < runs; run++)); do
    for prog in pipmark tee cat; do measure "$input" "$prog"; done
  done
  # One more run for the peak memory and the checks: log and console text.
  rm -f "$dir"/out.*
  cat "$dir/$input" | /usr/bin/time -f %M -o "$dir/rss" "$pipmark" "$dir/out.log" > "$dir/shown"
  if ! expected "$input" | cmp -s - "$dir/out.log"; then
    echo "pipmark's log of $input is not the expected text" >&2
    exit 1
  fi
  lines=$(wc -l < "$dir/out.log")
  if [[ $(wc -c < "$dir/shown") -ne $lines ]]; then
    echo "pipmark showed $(wc -c < "$dir/shown") bytes for $lines lines of $input" >&2
    exit 1
  fi
  read -r pc tc cc pw tw cw <<< "$(for c in 1 2; do for p in pipmark tee cat; do median "$dir/times.$input.$p" $c; done; done | xargs)"
  rss=$(tail -1 "$dir/rss")
  verdict=$(awk -v p="$pc" -v t="$tc" -v c="$cc" -v r="$rss" \
    'BEGIN { print (p <= 0.8 * t && p <= 1.5 * c && r < 4096 ? "met" : "MISSED") }')
  [[ $verdict == met ]] || status=2
  awk -v i="${title[$input]}" -v pc="$pc" -v tc="$tc" -v cc="$cc" -v pw="$pw" -v tw="$tw" -v cw="$cw" -v r="$rss" -v g="$verdict" \
    'BEGIN { printf "%-44s | %7.3fs %7.3fs %8.3fs | %5.2f %5.2f | %7.3fs %7.3fs %8.3fs | %5.2f %5.2f | %5d KB | %s\n",
             i, pc, tc, cc, pc / tc, pc / cc, pw, tw, cw, pw / tw, pw / cw, r, g }'
done
echo
echo "Medians of $runs runs each; input $size bytes (whole lines) fed by cat through a pipe; pipmark's console"
echo "to /dev/null, every log to a fresh file in $dir. Peak RSS: /usr/bin/time -f %M, one more run per input,"
echo "whose log and console text are checked. Goal: CPU at most 0.8 x tee and 1.5 x cat > FILE, RSS under 4 MB."
exit $status
