#!/usr/bin/env bash
# End-to-end cases: the built pipmark behind real pipes, files and signals.
# Usage: e2e.sh CASE PIPMARK [RUNNER...]: RUNNER, when given, starts the
# program (Wine for the Windows build). Exit 0 passed, 77 skipped, else failed.
# Waits poll for a condition, bounded, and never judge elapsed time.
set -uo pipefail
case_name=$1
pipmark=("${@:3}" "$(realpath "$2")")
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1

fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }
# same_file FILE EXPECTED-TEXT (printf format, so trailing line breaks count)
same_file() {
  printf "$2" > expected.tmp
  cmp -s "$1" expected.tmp || fail "$1 differs: expected $(od -c expected.tmp | head -3), got $(od -c "$1" | head -3)"
}
dots() { head -c "$1" /dev/zero | tr '\0' '.'; }
wait_for() {
  local i
  for ((i = 0; i < 300; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  fail "gave up waiting for: $1"
}
has() { printf "$2" > has.tmp; cmp -s "$1" has.tmp; }
# Starts pipmark in the background reading the fifo `in`, which fd 3 feeds.
start_fed() {
  mkfifo in
  "$@" < in > out 2> err &
  pid=$!
  exec 3> in
}
finish_fed() {
  exec 3>&-
  status=0
  wait "$pid" || status=$?
  pid=
}

case $case_name in
example)
  printf 'one\n>>> Copying files\r\ntwo\rthree\n>>> Done\nfour' | "${pipmark[@]}" log.txt > out 2> err
  [[ $? == 0 ]] || fail "status $?"
  same_file out '.\n>>> Copying files..\n>>> Done.'
  same_file log.txt 'one\n>>> Copying files\ntwo\nthree\n>>> Done\nfour\n'
  [[ ! -s err ]] || fail "stderr: $(cat err)"
  ;;
no_input)
  "${pipmark[@]}" log.txt < /dev/null > out 2> err || fail "status $?"
  [[ -f log.txt && ! -s log.txt && ! -s out && ! -s err ]] || fail "expected an empty log and no output"
  ;;
default_log)
  seq 1000 > update.log
  (umask 022 && printf 'a\n' | "${pipmark[@]}" > out) || fail "status $?"
  same_file update.log 'a\n'
  [[ $(stat -c %a update.log) == 644 ]] || fail "replaced log kept or got mode $(stat -c %a update.log)"
  (umask 000 && printf 'a\n' | "${pipmark[@]}" fresh.log > out) || fail "status $?"
  [[ $(stat -c %a fresh.log) == 666 ]] || fail "new log has mode $(stat -c %a fresh.log), expected 666"
  ;;
long_line)
  # Lines far longer than any buffer: each is logged whole, a heading shown whole.
  { echo first; head -c 6000000 /dev/zero | tr '\0' x; echo
    printf '>>> '; head -c 3000000 /dev/zero | tr '\0' y; printf '\r\nend'; } > input
  { echo first; head -c 6000000 /dev/zero | tr '\0' x; echo
    printf '>>> '; head -c 3000000 /dev/zero | tr '\0' y; printf '\nend\n'; } > want_log
  { printf '..\n>>> '; head -c 3000000 /dev/zero | tr '\0' y; printf '.'; } > want_out
  cat input | "${pipmark[@]}" log.txt > out
  statuses=("${PIPESTATUS[@]}")
  [[ ${statuses[*]} == "0 0" ]] || fail "statuses ${statuses[*]}"
  cmp -s log.txt want_log || fail "log differs"
  cmp -s out want_out || fail "console differs"
  ;;
dev_full)
  [[ -w /dev/full ]] || { echo "SKIPPED: no /dev/full"; exit 77; }
  # More input than a pipe holds: giving up early would kill the upstream.
  seq 300000 | "${pipmark[@]}" /dev/full > out 2> err
  statuses=("${PIPESTATUS[@]}")
  [[ ${statuses[*]} == "0 1" ]] || fail "statuses ${statuses[*]}, expected 0 1"
  same_file err 'pipmark: cannot write log file "/dev/full": No space left on device\n'
  dots 300000 > want_out
  cmp -s out want_out || fail "console display changed"
  ;;
missing_dir)
  seq 300000 | "${pipmark[@]}" "$work/missing/u.log" > out 2> err
  statuses=("${PIPESTATUS[@]}")
  [[ ${statuses[*]} == "0 1" ]] || fail "statuses ${statuses[*]}, expected 0 1"
  # The reason is the system's own text, which differs between platforms.
  grep -qxE "pipmark: cannot create log file \"$work/missing/u.log\": .+" err && [[ $(wc -l < err) == 1 ]] ||
    fail "stderr: $(cat err)"
  dots 300000 > want_out
  cmp -s out want_out || fail "console display changed"
  [[ ! -e missing ]] || fail "directory appeared"
  ;;
read_error)
  printf 'x' > log.txt
  "${pipmark[@]}" log.txt < "$work" > out 2> err || fail "status $?"
  same_file out 'Is a directory'
  [[ ! -s log.txt ]] || fail "log not emptied"
  ;;
live_display)
  # A slow upstream: each line shows, and reaches the log, while it is quiet.
  start_fed "${pipmark[@]}" log.txt
  printf 'one\n>>> step\n' >&3
  wait_for "has out '.\n>>> step' && has log.txt 'one\n>>> step\n'"
  printf 'two\nthr' >&3
  wait_for "has out '.\n>>> step.' && has log.txt 'one\n>>> step\ntwo\nthr'"
  printf 'ee' >&3
  finish_fed
  [[ $status == 0 ]] || fail "status $status"
  same_file out '.\n>>> step..'
  same_file log.txt 'one\n>>> step\ntwo\nthree\n'
  ;;
sigint)
  # Ctrl+C reaches the whole pipeline; pipmark keeps reading what the upstream still writes.
  start_fed env --default-signal=INT "${pipmark[@]}" log.txt
  printf 'one\n' >&3
  wait_for "has log.txt 'one\n'"
  kill -INT "$pid"
  printf 'two\nlast words\n' >&3
  wait_for "has log.txt 'one\ntwo\nlast words\n'"
  finish_fed
  [[ $status == 0 ]] || fail "status $status"
  same_file out '...'
  ;;
sigterm | sighup)
  sig=${case_name#sig}
  sig=${sig^^}
  start_fed "${pipmark[@]}" log.txt
  printf 'one\ntwo\nunfinished' >&3
  wait_for "has log.txt 'one\ntwo\nunfinished'"
  kill -"$sig" "$pid"
  finish_fed
  [[ $status == $((128 + $(kill -l "$sig"))) ]] || fail "status $status, expected death by SIG$sig"
  same_file log.txt 'one\ntwo\nunfinished\n'
  ;;
closed_stdout)
  seq 300000 > input
  "${pipmark[@]}" log.txt < input >&- 2> err || fail "status $?"
  cmp -s log.txt input || fail "log incomplete"
  [[ ! -s err ]] || fail "stderr: $(cat err)"
  ;;
broken_stdout)
  # The reader of the console quits early; the log still gets everything.
  seq 1000000 > input
  env --default-signal=PIPE "${pipmark[@]}" log.txt < input | head -c 1 > out
  statuses=("${PIPESTATUS[@]}")
  [[ ${statuses[*]} == "0 0" ]] || fail "statuses ${statuses[*]}"
  cmp -s log.txt input || fail "log incomplete"
  same_file out '.'
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok: $case_name"
