#!/usr/bin/env bash
# Times pipmark against GNU tee and a plain copy (cat > FILE) at the end of a
# pipe, on ten inputs that differ in their line ends and lengths, checks every
# log, and measures pipmark's peak resident memory. With REFERENCE, another pipmark build
# (e.g. of an earlier commit) takes its turns beside them, for before/after
# figures from one run.
# Usage: bench/pipmark.sh [PIPMARK]   (default: build/pipmark/pipmark)
# Environment: RUNS (default 5), SIZE in bytes per input (default 200000000),
#              BENCH_DIR for the inputs and outputs (default: a fresh folder in
#              /var/tmp, removed at the end; /dev/shm for a log in memory),
#              REFERENCE, the pipmark build to compare with (default: none),
#              INPUTS, some of the input names below (default: all ten),
#              MODE=run: pipmark (and REFERENCE) run `cat INPUT` themselves
#              (pipmark LOG -- cat INPUT) instead of reading it from the pipe:
#              the run mode's figures, which count that cat's time too, so
#              compare them with REFERENCE's, not with tee's.
#
# Each measured command reads `cat INPUT` through a pipe. Its user, system and
# wall-clock times are taken with bash's `time` keyword on the right-hand side
# of the pipe, so the cat that feeds it is not counted. The programs take turns
# run by run, the first one changing each run, each writing a fresh file; the
# tables show medians.
set -euo pipefail
cd "$(dirname "$0")/.."
pipmark=$(realpath "${1:-build/pipmark/pipmark}")
reference=${REFERENCE:+$(realpath "$REFERENCE")}
runs=${RUNS:-5}
size=${SIZE:-200000000}
[[ -x $pipmark ]] || { echo "no pipmark at $pipmark: build it first" >&2; exit 1; }
[[ -z $reference || -x $reference ]] || { echo "no reference pipmark at $reference" >&2; exit 1; }
dir=${BENCH_DIR:-$(mktemp -d /var/tmp/pipmark-bench.XXXXXX)}
mkdir -p "$dir"
if [[ -n ${BENCH_DIR:-} ]]; then trap 'rm -f "$dir"/out.* "$dir"/times.* "$dir"/rss "$dir"/shown' EXIT
else trap 'rm -rf "$dir"' EXIT; fi

inputs=(lf40 crlf40 cr40 mixed40 lf4k crlf4k cr4k mixed4k redraw oneline)
[[ -z ${INPUTS:-} ]] || read -ra inputs <<< "$INPUTS"
declare -A title=(
  [lf40]="40-byte lines, LF" [crlf40]="40-byte lines, CR LF" [cr40]="40-byte lines, CR"
  [mixed40]="40-byte lines, LF/CR LF/CR at random" [lf4k]="4 KB lines, LF" [crlf4k]="4 KB lines, CR LF"
  [cr4k]="4 KB lines, CR" [mixed4k]="4 KB lines, LF/CR LF/CR at random" [redraw]="progress redraws (80 B, CR; LF every 100)"
  [oneline]="one line of SIZE bytes")

text() { head -c "$1" /dev/zero | tr '\0' "$2"; }
generate() (  # yes ends by SIGPIPE: no pipefail here
  set +o pipefail
  local length=40 out=$dir/$1
  [[ $1 == *4k ]] && length=4096
  local n=$((size / length))
  [[ -s $out ]] && return 0
  case $1 in
    lf*) yes "$(text $((length - 1)) a)" | head -n "$n" > "$out" ;;
    crlf*) yes "$(text $((length - 2)) b)"$'\r' | head -n "$n" > "$out" ;;
    cr*) yes "$(text $((length - 1)) d)" | head -n "$n" | tr '\n' '\r' > "$out" ;;
    mixed*) awk -v n="$n" -v a="$(text $((length - 1)) e)" 'BEGIN {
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
    lf* | oneline) cat "$dir/$1" ;;
    crlf*) tr -d '\r' < "$dir/$1" ;;
    cr* | redraw) tr '\r' '\n' < "$dir/$1" ;;
    mixed*) sed 's/\r$//' "$dir/$1" | tr '\r' '\n' ;;
  esac
}

mode=${MODE:-filter}
[[ $mode == filter || $mode == run ]] || { echo "MODE: '$mode' is neither filter nor run" >&2; exit 1; }
if [[ $mode == run ]]; then
  run_pipmark() { "$pipmark" "$dir/out.log" -- cat "$dir/$input" > /dev/null; }
  run_reference() { "$reference" "$dir/out.ref" -- cat "$dir/$input" > /dev/null; }
else
  run_pipmark() { "$pipmark" "$dir/out.log" > /dev/null; }
  run_reference() { "$reference" "$dir/out.ref" > /dev/null; }
fi
run_tee() { tee "$dir/out.tee" > /dev/null; }
run_cat() { cat > "$dir/out.cat"; }
programs=(pipmark tee cat)
[[ -n $reference ]] && programs=(pipmark reference tee cat)
# Appends "USER SYS WALL" of one run of run_$2 on input $1 to times.$1.$2.
measure() {
  local TIMEFORMAT='%3U %3S %3R' t
  rm -f "$dir"/out.*
  if [[ $mode == run && ($2 == pipmark || $2 == reference) ]]; then
    t=$({ time "run_$2"; } 2>&1 < /dev/null)
  else
    t=$(cat "$dir/$1" | { time "run_$2"; } 2>&1)
  fi
  echo "$t" >> "$dir/times.$1.$2"
}
median() {  # of column $2 of times file $1; column 4: user + sys
  awk -v c="$2" '{ print c == 4 ? $1 + $2 : $c }' "$1" | sort -n |
    awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'
}

echo "Generating inputs of about $size bytes in $dir"
for input in "${inputs[@]}"; do generate "$input"; done

# Goal, on every input: pipmark's wall-clock time at most tee's (1.1 x tee's
# with the logs in memory, where the writes cost least and the reader's own
# share counts most), its CPU time (user + sys) at most 1.5 x cat's and its peak
# RSS under 4 MB. A reference build is for the figures beside it, no goal.
fstype=$(df --output=fstype "$dir" | tail -1 | tr -d ' ')
wall_factor=1
[[ $fstype == tmpfs ]] && wall_factor=1.1
status=0
declare -A row
for input in "${inputs[@]}"; do
  rm -f "$dir"/times.*
  for ((run = 0; run < runs; run++)); do
    for ((i = 0; i < ${#programs[@]}; i++)); do measure "$input" "${programs[(run + i) % ${#programs[@]}]}"; done
  done
  # One more run for the peak memory and the checks: log and console text.
  rm -f "$dir"/out.*
  if [[ $mode == run ]]; then
    /usr/bin/time -f %M -o "$dir/rss" "$pipmark" "$dir/out.log" -- cat "$dir/$input" > "$dir/shown" < /dev/null
  else
    cat "$dir/$input" | /usr/bin/time -f %M -o "$dir/rss" "$pipmark" "$dir/out.log" > "$dir/shown"
  fi
  if ! expected "$input" | cmp -s - "$dir/out.log"; then
    echo "pipmark's log of $input is not the expected text" >&2
    exit 1
  fi
  lines=$(wc -l < "$dir/out.log")
  if [[ $(wc -c < "$dir/shown") -ne $lines ]]; then
    echo "pipmark showed $(wc -c < "$dir/shown") bytes for $lines lines of $input" >&2
    exit 1
  fi
  declare -A m=()
  for p in "${programs[@]}"; do
    for c in 1 2 3 4; do m[$p.$c]=$(median "$dir/times.$input.$p" $c); done
  done
  [[ -n $reference ]] || for c in 1 2 3 4; do m[reference.$c]=0; done
  rss=$(tail -1 "$dir/rss")
  verdict=$(awk -v pw="${m[pipmark.3]}" -v pc="${m[pipmark.4]}" -v tw="${m[tee.3]}" -v cc="${m[cat.4]}" \
    -v f="$wall_factor" -v r="$rss" 'BEGIN { print r < 4096 && pw <= f * tw && pc <= 1.5 * cc ? "met" : "MISSED" }')
  [[ $mode == run ]] && verdict="- (run mode)"
  [[ $verdict == met || $mode == run ]] || status=2
  row[$input]=$(awk -v i="${title[$input]}" -v pw="${m[pipmark.3]}" -v rw="${m[reference.3]}" -v tw="${m[tee.3]}" \
    -v cw="${m[cat.3]}" -v pu="${m[pipmark.1]}" -v ru="${m[reference.1]}" -v tu="${m[tee.1]}" \
    -v ps="${m[pipmark.2]}" -v rs="${m[reference.2]}" -v ts="${m[tee.2]}" -v pc="${m[pipmark.4]}" \
    -v rc="${m[reference.4]}" -v cc="${m[cat.4]}" -v r="$rss" -v g="$verdict" -v ref="${reference:+1}" '
    function ratio(a, b) { return b > 0 ? sprintf("%.2f", a / b) : "-" }
    function s(t) { return sprintf("%.3fs", t) }
    BEGIN { printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %d KB | %s |\n",
      i, s(pw), ref ? s(rw) : "-", s(tw), s(cw), ratio(pw, tw), ref ? ratio(pw, rw) : "-",
      s(pu), ref ? s(ru) : "-", s(tu), ratio(pu, tu), s(ps), ref ? s(rs) : "-", s(ts),
      s(pc), ref ? ratio(pc, rc) : "-", s(cc), ratio(pc, cc), r, g }')
  echo "measured: ${title[$input]} ($verdict)" >&2
done

echo
echo "| input | wall pipmark | wall reference | wall tee | wall cat>FILE | wall ÷ tee | wall ÷ reference |" \
  "user pipmark | user reference | user tee | user ÷ tee | sys pipmark | sys reference | sys tee |" \
  "CPU pipmark | CPU ÷ reference | CPU cat>FILE | CPU ÷ cat | pipmark peak RSS | goal |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
for input in "${inputs[@]}"; do echo "${row[$input]}"; done
echo
echo "Medians of $runs runs each, the programs taking turns; input $size bytes (whole lines) fed by cat through a"
echo "pipe; pipmark's console to /dev/null, every log to a fresh file in $dir ($fstype)."
[[ $mode == run ]] && echo "Run mode: pipmark and the reference ran cat INPUT themselves; their times include that cat's."
echo "pipmark: $pipmark${reference:+; reference: $reference}. CPU = user + sys. Peak RSS: /usr/bin/time -f %M,"
echo "one more run per input, whose log and console text are checked. Goal: wall clock at most $wall_factor x tee's,"
echo "CPU at most 1.5 x cat's, RSS under 4 MB."
exit $status
