#!/usr/bin/env bash
# End-to-end cases: the built pipmark behind real pipes, files and signals.
# Usage: e2e.sh CASE PIPMARK [RUNNER...]: RUNNER, when given, starts the
# program (Wine for the Windows build). Exit 0 passed, 77 skipped, else failed.
# Waits poll for a condition, bounded, and never judge elapsed time.
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
contain "$@"
source "$(dirname "$0")/../../cmake/wine-prefix.sh" || exit 1
source "$(dirname "$0")/e2e-lib.sh" || exit 1
case_name=$1
need_program "$2" "${@:3:1}"
pipmark=("${@:3}" "$(realpath "$2")")
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n $pid ]] && kill -KILL "$pid" 2>/dev/null
  wine_stop_server
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
# Under Wine, contained: a prefix and a server of this case's own (its /tmp
# hides the shared server). full_disk starts its server in its mount namespace.
if ((${#pipmark[@]} > 1)); then
  wine_own_prefix "${pipmark[0]}" || exit 1
  [[ $case_name == full_disk ]] || wine_start_server || { echo "cannot start Wine's server"; exit 1; }
fi

dots() { head -c "$1" /dev/zero | tr '\0' '.'; }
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
# mixed_input N: N numbered lines ending in LF, CR LF or a lone CR, with
# headings and empty lines among them, as `input`; what pipmark must make of
# them as `want_log` and `want_out`.
mixed_input() {
  awk -v n="$1" 'BEGIN {
    for (i = 1; i <= n; i++) {
      text = i % 13 == 0 ? ">>> heading " i : "line " i
      end = i % 7 == 0 ? "\r\n" : i % 11 == 0 ? "\r" : "\n"
      printf "%s%s", text, end > "input"
      print text > "want_log"
      printf "%s", i % 13 == 0 ? "\n" text : "." > "want_out"
      if (i % 17 == 0 && end == "\n") {  # after a CR, an LF would join its terminator
        printf "\n" > "input"; printf "\n" > "want_log"; printf "." > "want_out"
      }
    }
  }'
}
# The hard bound (timeout -s KILL) of a run that could hang, counted from
# its start: so that a hang fails the case with its message, before CTest's
# limit (120 s). It also covers the case's own steps while the run lasts
# (polls, fills of pipes), which a machine loaded 20 times over its cores
# stretched past 30 s; a run's own work is seconds.
hang_bound=90
# is_prefix FILE WHOLE: FILE's bytes are the start of WHOLE's.
is_prefix() { cmp -s -n "$(stat -c %s "$1")" "$1" "$2"; }
# start_bounded IN OUT ERR ARGS...: pipmark in the background, reading IN,
# its display to OUT, standard error to ERR (OUT or ERR "-": closed), under a
# hard bound (timeout -s KILL), so that a run that hangs fails the case
# instead of holding up the suite. $bounded is the bound's process, whose
# status is pipmark's; $pid is pipmark's own. The case's own descriptors
# (FIFO ends it holds) are not passed on.
start_bounded() {
  rm -f pm.pid
  timeout -s KILL "$hang_bound" bash -c 'echo $$ > pm.pid
    if [[ $2 == - ]]; then exec >&-; else exec > "$2"; fi
    if [[ $3 == - ]]; then exec 2>&-; else exec 2> "$3"; fi
    exec "${@:4}" < "$1"' _ "$@" 3>&- 4>&- 5>&- 6>&- 7>&- &
  bounded=$!
  # Until the program runs (or has run: a short run may end at once).
  wait_for "[[ -s pm.pid ]] && { [[ \$(cat /proc/\$(< pm.pid)/comm 2> /dev/null) == pipmark ]] || ended $bounded; }"
  pid=$(< pm.pid)
}
finish_bounded() {
  wait_for "ended $bounded"
  status=0
  wait "$bounded" || status=$?
  pid=
}
# True while process $1 waits in the kernel (state S), e.g. in a write that
# its reader does not take.
sleeping() { [[ $(awk '{ print $3 }' "/proc/$1/stat" 2> /dev/null) == S ]]; }
stopped_message='pipmark: cannot finish log file "log.fifo": a write was still waiting 2 seconds after the stop request; the log is incomplete\n'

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
  cmp -s log.txt want_log || fail "log differs: $(first_difference want_log log.txt)"
  cmp -s out want_out || fail "console differs: $(first_difference want_out out)"
  ;;
dev_full)
  [[ -w /dev/full ]] || { echo "SKIPPED: no /dev/full"; exit 77; }
  # More input than a pipe holds: giving up early would kill the upstream.
  seq 300000 | "${pipmark[@]}" /dev/full > out 2> err
  statuses=("${PIPESTATUS[@]}")
  [[ ${statuses[*]} == "0 1" ]] || fail "statuses ${statuses[*]}, expected 0 1"
  same_file err 'pipmark: cannot write log file "/dev/full": No space left on device\n'
  dots 300000 > want_out
  cmp -s out want_out || fail "console display changed: $(first_difference want_out out)"
  ;;
missing_dir)
  seq 300000 | "${pipmark[@]}" "$work/missing/u.log" > out 2> err
  statuses=("${PIPESTATUS[@]}")
  [[ ${statuses[*]} == "0 1" ]] || fail "statuses ${statuses[*]}, expected 0 1"
  # The reason is the system's own text, which differs between platforms.
  grep -qxE "pipmark: cannot create log file \"$work/missing/u.log\": .+" err && [[ $(wc -l < err) == 1 ]] ||
    fail "stderr: $(cat err)"
  dots 300000 > want_out
  cmp -s out want_out || fail "console display changed: $(first_difference want_out out)"
  [[ ! -e missing ]] || fail "directory appeared"
  ;;
two_writers)
  # A second run on a log that a first run is writing: it reports the log in
  # use, shows its display and reads its input to the end (more than a pipe
  # holds: giving up early would kill its upstream), status 1. The first
  # run's log stays whole, status 0, and readers see it while it grows.
  start_fed "${pipmark[@]}" log.txt
  printf 'first 1\n>>> first 2\n' >&3
  wait_for "has log.txt 'first 1\n>>> first 2\n'"
  seq 300000 | "${pipmark[@]}" log.txt > out2 2> err2
  statuses=("${PIPESTATUS[@]}")
  [[ ${statuses[*]} == "0 1" ]] || fail "second run: statuses ${statuses[*]}, expected 0 1"
  if ((${#pipmark[@]} > 1)); then
    # Windows' own words for a sharing violation.
    grep -qxE 'pipmark: cannot create log file "log.txt": .*(used by another process|[Ss]haring violation).*' err2 &&
      [[ $(wc -l < err2) == 1 ]] || fail "second run's stderr: $(cat err2)"
  else
    same_file err2 'pipmark: cannot create log file "log.txt": the file is in use by another process\n'
  fi
  dots 300000 > want_out2
  cmp -s out2 want_out2 || fail "second run's display differs"
  printf 'first 3\nfirst' >&3
  wait_for "has log.txt 'first 1\n>>> first 2\nfirst 3\nfirst'"
  printf ' 4' >&3
  finish_fed
  [[ $status == 0 ]] || fail "first run: status $status"
  [[ ! -s err ]] || fail "first run's stderr: $(cat err)"
  same_file log.txt 'first 1\n>>> first 2\nfirst 3\nfirst 4\n'
  same_file out '.\n>>> first 2..'
  # Once the first run has ended, the log is replaced as usual.
  printf 'again\n' | "${pipmark[@]}" log.txt > out 2> err || fail "third run: status $?"
  same_file log.txt 'again\n'
  ;;
device_log)
  # A device as the log (/dev/null: output thrown away) is not a file that one
  # run owns: a second run on it while the first runs works as before.
  start_fed "${pipmark[@]}" /dev/null
  printf 'one\n' >&3
  wait_for "has out '.'"
  printf 'a\nb\n' | "${pipmark[@]}" /dev/null > out2 2> err2 || fail "second run: status $?: $(cat err2)"
  same_file out2 '..'
  finish_fed
  [[ $status == 0 ]] || fail "first run: status $status"
  [[ ! -s err && ! -s err2 ]] || fail "stderr: $(cat err err2)"
  ;;
own_line)
  # On a terminal (a pty of `script`) a message after the dots starts on a
  # line of its own; with standard error elsewhere it is as before, and the
  # display is the same either way. The message: the log may not grow past
  # 1 KiB (ulimit -f), so the second chunk's write fails with EFBIG. A write
  # of up to 4 KiB reaches the pipe at once: each chunk is one read.
  command -v script > /dev/null || { echo "SKIPPED: no script (bsdutils)"; exit 77; }
  env --ignore-signal=XFSZ true 2> /dev/null || { echo "SKIPPED: env cannot ignore signals"; exit 77; }
  on_pty() { # on_pty REDIRECTIONS: pipmark on a pty, its display in `screen`
    rm -f in log.txt
    mkfifo in
    timeout 60 script -qfec "ulimit -f 1; exec env --ignore-signal=XFSZ $(printf '%q ' "${pipmark[@]}") log.txt < in $1" \
      /dev/null > screen < /dev/null &
    pid=$!
    exec 3> in
    printf 'one\ntwo\n' >&3
    wait_for "has log.txt 'one\ntwo\n'"
    head -c 1500 /dev/zero | tr '\0' '\n' >&3
    finish_fed
    [[ $status == 1 ]] || fail "status $status, expected 1 (stderr: $(cat err 2> /dev/null))"
  }
  message='pipmark: cannot write log file "log.txt": File too large'
  on_pty ""
  { printf '..\r\n%s\r\n' "$message"; dots 1500; } > want_screen
  cmp -s screen want_screen || fail "one terminal: screen $(od -c screen | head -6)"
  on_pty "2> err"
  { printf '..'; dots 1500; } > want_screen
  cmp -s screen want_screen || fail "stderr to a file: screen $(od -c screen | head -6)"
  same_file err "$message\n"
  ;;
read_error)
  # The error's text stays on the console; standard error says what failed,
  # and the status says the log lacks the rest of the upstream's output.
  printf 'x' > log.txt
  "${pipmark[@]}" log.txt < "$work" > out 2> err
  status=$?
  [[ $status == 1 ]] || fail "status $status, expected 1"
  same_file out 'Is a directory'
  same_file err 'pipmark: cannot read standard input: Is a directory\n'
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
  cmp -s log.txt input || fail "log incomplete: $(first_difference input log.txt)"
  [[ ! -s err ]] || fail "stderr: $(cat err)"
  ;;
broken_stdout)
  # The reader of the console quits early; the log still gets everything.
  seq 1000000 > input
  env --default-signal=PIPE "${pipmark[@]}" log.txt < input | head -c 1 > out
  statuses=("${PIPESTATUS[@]}")
  [[ ${statuses[*]} == "0 0" ]] || fail "statuses ${statuses[*]}"
  cmp -s log.txt input || fail "log incomplete: $(first_difference input log.txt)"
  same_file out '.'
  ;;
full_disk)
  # A real file system that fills up, unlike /dev/full which refuses from the
  # first byte: the log keeps what fitted, and nothing after the failure.
  [[ $(id -u) == 0 ]] || { echo "SKIPPED: full_disk needs root to mount a tmpfs"; exit 77; }
  # A chroot, or a container that may not, cannot make a mount namespace.
  $contained || { echo "SKIPPED: cannot make a mount namespace here (unshare): ${contain_why:-}"; exit 77; }
  mixed_input 300000
  mkdir disk
  # The tmpfs lives in a mount namespace of the case's own, which goes with it.
  # Under Wine the server opens the log: it runs in that namespace too.
  new_mount_namespace on_disk || fail "no mount namespace"
  "${on_disk[@]}" mount -t tmpfs -o size=64k tmpfs "$work/disk" || { echo "SKIPPED: cannot mount a tmpfs here"; exit 77; }
  ((${#pipmark[@]} == 1)) || wine_start_server "${on_disk[@]}" || fail "cannot start Wine's server"
  "${on_disk[@]}" "${pipmark[@]}" "$work/disk/u.log" < input > out 2> err
  echo $? > status
  "${on_disk[@]}" cp "$work/disk/u.log" "$work/log.txt" || fail "no log on the tmpfs"
  [[ $(< status) == 1 ]] || fail "status $(< status), expected 1"
  if ((${#pipmark[@]} > 1)); then
    # Windows' own words for a full disk.
    grep -qxE "pipmark: cannot write log file \"$work/disk/u.log\": .*(not enough space|[Dd]isk full).*" err &&
      [[ $(wc -l < err) == 1 ]] || fail "stderr: $(cat err)"
  else
    same_file err "pipmark: cannot write log file \"$work/disk/u.log\": No space left on device\n"
  fi
  cmp -s out want_out || fail "console display changed: $(first_difference want_out out)"
  [[ -s log.txt ]] || fail "nothing reached the log before the disk was full"
  is_prefix log.txt want_log || fail "log is not the start of the expected log"
  ;;
vanishing_dir)
  # The log's directory is removed while pipmark writes. On Linux the open
  # file lives on unlinked: writes succeed and the status is 0.
  mkdir dir
  start_fed "${pipmark[@]}" dir/u.log
  printf 'one\r\ntwo\n' >&3
  wait_for "has dir/u.log 'one\ntwo\n'"
  log_path=$(realpath dir/u.log)
  for fd in /proc/"$pid"/fd/*; do
    [[ $(readlink "$fd") == "$log_path" ]] && log_fd=$fd
  done
  [[ -n ${log_fd-} ]] || fail "no open log file found under /proc/$pid/fd"
  rm -rf dir
  printf '>>> after\rthree\nfour' >&3
  # The file is gone from the tree; its content is still reachable through the open descriptor.
  wait_for "has $log_fd 'one\ntwo\n>>> after\nthree\nfour'"
  finish_fed
  [[ $status == 0 ]] || fail "status $status"
  [[ ! -s err ]] || fail "stderr: $(cat err)"
  same_file out '..\n>>> after..'
  [[ ! -e dir ]] || fail "directory came back"
  ;;
upstream_killed)
  # The upstream dies by SIGKILL in the middle of a line: its end of the pipe
  # closes, and the partial line is logged as a line.
  mkfifo in
  "${pipmark[@]}" log.txt < in > out 2> err &
  pid=$!
  bash -c 'printf "one\r\ntwo\rthree\n>>> Copying fi"; exec sleep 60' > in &
  upstream=$!
  wait_for "has log.txt 'one\ntwo\nthree\n>>> Copying fi'"
  kill -KILL "$upstream"
  wait_for "ended $pid"
  status=0
  wait "$pid" || status=$?
  pid=
  [[ $status == 0 ]] || fail "status $status"
  [[ ! -s err ]] || fail "stderr: $(cat err)"
  same_file log.txt 'one\ntwo\nthree\n>>> Copying fi\n'
  same_file out '...\n>>> Copying fi'
  ;;
random_signals)
  # SIGINT or SIGTERM at a random moment while an upstream writes: either a
  # paced one (pipmark mostly waits in read) or one that keeps the pipe full
  # (pipmark mostly between a read and its log write). The moment is "once
  # the log holds at least K bytes", K drawn from the seed; K >= 1 so pipmark
  # has set up its signal handling (before that, any program dies by SIGINT).
  seed=${PIPMARK_E2E_SEED:-$RANDOM}
  echo "seed $seed (PIPMARK_E2E_SEED=$seed repeats the draws)"
  RANDOM=$seed
  mixed_input 40000
  # The big input is the small one 20 times over, which ends with LF.
  for ((i = 0; i < 20; i++)); do echo input; done | xargs cat > big_input
  for ((i = 0; i < 20; i++)); do echo want_log; done | xargs cat > big_log
  for ((i = 0; i < 20; i++)); do echo want_out; done | xargs cat > big_out
  # The paced writer runs builtins only (forks would set its pace): odd-sized
  # chunks, which cut through lines and CR LF pairs, held in memory, and a
  # read that times out on an idle fifo as its sleep.
  split -d -a 4 -b 10007 input chunk.
  chunks=()
  for file in chunk.*; do
    IFS= read -r -d '' chunk < "$file"
    chunks+=("$chunk")
  done
  mkfifo idle
  exec 4<> idle
  for ((round = 1; round <= 20; round++)); do
    sig=$((RANDOM % 2 ? 15 : 2))
    if ((RANDOM % 2)); then
      mode=paced sent=input want=want_log shown=want_out
    else
      mode=full sent=big_input want=big_log shown=big_out
    fi
    at=$((1 + (RANDOM * 32768 + RANDOM) % $(stat -c %s "$want")))
    what="round $round (SIG$(kill -l "$sig") once the log has $at bytes, $mode pipe)"
    rm -f in log.txt out err rest
    start_fed env --default-signal=INT "${pipmark[@]}" log.txt
    # A second reader that reads nothing until pipmark has ended: the pipe
    # then still holds what pipmark did not take, and the writer never sees
    # it broken.
    exec 5< in
    if [[ $mode == paced ]]; then
      (for chunk in "${chunks[@]}"; do
         printf '%s' "$chunk" || exit
         read -r -t 0.003 -u 4 || :
       done) >&3 &
    else
      cat big_input >&3 &
    fi
    writer=$!
    # Polled every 10 ms by one process: a stat and a sleep started for each
    # poll made this case take 119 s on a machine loaded 20 times over its cores.
    perl -e 'for (1 .. 3000) { exit 0 if (-s $ARGV[0] // 0) >= $ARGV[1]; select(undef, undef, undef, 0.01) } exit 1' \
      log.txt "$at" || fail "$what: the log never reached $at bytes"
    kill -"$sig" "$pid"
    if ((sig == 2)); then
      # Ignored: pipmark reads on to the end of the input.
      wait_for "ended $writer"
      exec 3>&-
    fi
    wait_for "ended $pid"
    status=0
    wait "$pid" || status=$?
    pid=
    # What pipmark left in the pipe: the writer ends, and the rest drains.
    exec 3>&-
    cat <&5 > rest
    exec 5<&-
    wait_for "ended $writer"
    wait "$writer" || fail "$what: writer failed"
    received=$(($(stat -c %s "$sent") - $(stat -c %s rest)))
    [[ ! -s err ]] || fail "$what: stderr: $(cat err)"
    is_prefix out "$shown" || fail "$what: console is not the start of the expected display"
    if ((sig == 2)); then
      [[ $status == 0 ]] || fail "$what: status $status"
      [[ ! -s rest ]] || fail "$what: $(stat -c %s rest) bytes left unread"
      cmp -s log.txt "$want" || fail "$what: log differs from the input's lines: $(first_difference "$want" log.txt)"
      cmp -s out "$shown" || fail "$what: console display differs: $(first_difference "$shown" out)"
    else
      [[ $status == 143 ]] || fail "$what: status $status, expected death by SIGTERM"
      # Every line received, an unfinished last one closed with LF: what the
      # bytes read would give had the input ended there.
      head -c "$received" "$sent" | awk 'BEGIN { RS = "\r\n|\r|\n" } { print }' > want_now
      cmp -s log.txt want_now ||
        fail "$what: log differs from the $received bytes received: $(cmp log.txt want_now 2>&1)"
      [[ $(head -c "$received" "$sent" | tail -c 1 | od -An -tx1) == *0[ad] ]] ||
        what+=", last line cut"
    fi
    echo "$what: read $received bytes, logged $(stat -c %s log.txt)"
  done
  ;;
stop_in_last_write)
  # SIGTERM after the end of the input, while the last console write waits
  # on a reader that never reads: the log is complete and closed, and the
  # request is honoured. The console's pipe is full before pipmark starts,
  # and the input is one unfinished line, whose dot is the only console text.
  mkfifo console
  exec 6<> console
  dd if=/dev/zero of=console bs=4096 count=64 oflag=nonblock 2> /dev/null
  head -c 3000000 /dev/zero | tr '\0' x > input
  { cat input; echo; } > want_log
  "${pipmark[@]}" log.txt < input > console 2> err &
  pid=$!
  wait_for "cmp -s log.txt want_log"
  # Where the kernel names it, wait until the write is the one blocked.
  if [[ $(cat "/proc/$pid/wchan" 2> /dev/null) =~ ^[a-z_]+$ ]]; then
    wait_for "[[ \$(cat /proc/$pid/wchan) == *pipe_write ]]"
  fi
  kill -TERM "$pid"
  wait_for "ended $pid"
  status=0
  wait "$pid" || status=$?
  pid=
  exec 6<&-
  [[ $status == 143 ]] || fail "status $status, expected death by SIGTERM"
  cmp -s log.txt want_log || fail "log incomplete: $(first_difference want_log log.txt)"
  [[ ! -s err ]] || fail "stderr: $(cat err)"
  ;;
fifo_reader_exits)
  # A FIFO as the log whose reader takes 10 bytes and goes: later writes fail
  # with EPIPE, reported once; the display goes on and the input is read to
  # its end (more than a pipe holds: giving up early would kill the upstream).
  mkfifo log.fifo
  head -c 10 log.fifo > got &
  reader=$!
  seq 300000 | timeout -s KILL "$hang_bound" "${pipmark[@]}" log.fifo > out 2> err
  statuses=("${PIPESTATUS[@]}")
  wait "$reader"
  [[ ${statuses[*]} == "0 1" ]] || fail "statuses ${statuses[*]}, expected 0 1"
  same_file err 'pipmark: cannot write log file "log.fifo": Broken pipe\n'
  dots 300000 > want_out
  cmp -s out want_out || fail "console display changed: $(first_difference want_out out)"
  same_file got '1\n2\n3\n4\n5\n'
  ;;
substituted_log)
  # Logs that are pipes reached by a name: a process substitution whose
  # reader takes 10 bytes, and /dev/stdout into `head -c 100`, log and display
  # on one pipe. Once the reader has gone the log's writes fail with EPIPE,
  # reported once, and the input is still read to its end.
  seq 300000 | timeout -s KILL "$hang_bound" "${pipmark[@]}" >(head -c 10 > /dev/null) > out 2> err
  statuses=("${PIPESTATUS[@]}")
  [[ ${statuses[*]} == "0 1" ]] || fail "process substitution: statuses ${statuses[*]}, expected 0 1"
  grep -qxE 'pipmark: cannot write log file "/dev/fd/[0-9]+": Broken pipe' err && [[ $(wc -l < err) == 1 ]] ||
    fail "process substitution: stderr: $(cat err)"
  dots 300000 > want_out
  cmp -s out want_out || fail "process substitution: display changed: $(first_difference want_out out)"
  seq 300000 | timeout -s KILL "$hang_bound" "${pipmark[@]}" /dev/stdout 2> err | head -c 100 > out
  statuses=("${PIPESTATUS[@]}")
  [[ ${statuses[*]} == "0 1 0" ]] || fail "/dev/stdout: statuses ${statuses[*]}, expected 0 1 0"
  same_file err 'pipmark: cannot write log file "/dev/stdout": Broken pipe\n'
  [[ $(stat -c %s out) == 100 ]] || fail "/dev/stdout: head got $(stat -c %s out) bytes"
  ;;
write_only_log)
  # A log its owner may write but not read (mode 0200) is replaced as usual:
  # it is opened for writing only. Root may read any file, so as root the
  # case runs without the capabilities that allow it.
  printf 'old text\n' > log.txt
  chmod 200 log.txt
  as_owner=()
  if [[ $(id -u) == 0 ]]; then
    as_owner=(setpriv --bounding-set -dac_override,-dac_read_search --)
    "${as_owner[@]}" true 2> /dev/null || { echo "SKIPPED: setpriv cannot drop capabilities here"; exit 77; }
    if "${as_owner[@]}" cat log.txt > /dev/null 2>&1; then
      echo "SKIPPED: root still reads a 0200 file without CAP_DAC_OVERRIDE"
      exit 77
    fi
  fi
  printf 'one\n>>> two' | timeout -s KILL "$hang_bound" "${as_owner[@]}" "${pipmark[@]}" log.txt > out 2> err
  status=$?
  [[ $status == 0 ]] || fail "status $status: $(cat err)"
  [[ ! -s err ]] || fail "stderr: $(cat err)"
  same_file log.txt 'one\n>>> two\n'
  same_file out '.\n>>> two'
  [[ $(stat -c %a log.txt) == 200 ]] || fail "the log's mode became $(stat -c %a log.txt)"
  ;;
closed_stderr)
  # Started without standard error (2>&-, a service without a console), or
  # without standard output too: the log takes neither number, or a message
  # or the display written there would land in it. While it runs, the log is
  # open on a descriptor above 2; an input that fails at once (a folder)
  # leaves the log without a line.
  for closed in stderr "stdout and stderr"; do
    rm -f in log.txt out
    mkfifo in
    exec 3<> in
    out=out
    [[ $closed == stderr ]] || out=-
    start_bounded in "$out" - "${pipmark[@]}" log.txt
    printf 'one\n' >&3
    wait_for "has log.txt 'one\n'"
    log_path=$(realpath log.txt)
    log_fds=()
    for fd in /proc/"$pid"/fd/*; do
      [[ $(readlink "$fd") == "$log_path" ]] && log_fds+=("${fd##*/}")
    done
    [[ ${#log_fds[@]} == 1 && ${log_fds[0]} -gt 2 ]] ||
      fail "$closed closed: the log is open on descriptor(s) ${log_fds[*]:-none}, expected one above 2"
    printf '>>> two\n' >&3
    exec 3>&-
    finish_bounded
    [[ $status == 0 ]] || fail "$closed closed: status $status"
    same_file log.txt 'one\n>>> two\n'
    printf 'x' > log.txt
    start_bounded "$work" "$out" - "${pipmark[@]}" log.txt
    finish_bounded
    [[ $status == 1 ]] || fail "$closed closed, input a folder: status $status, expected 1"
    [[ -f log.txt && ! -s log.txt ]] || fail "$closed closed, input a folder: the log holds: $(od -c log.txt | head -4)"
    [[ $closed != stderr ]] || same_file out 'Is a directory'
  done
  ;;
stalled_log)
  # A FIFO as the log whose reader stops reading (holds it open, reads
  # nothing): pipmark waits on the log. A stop request ends that wait within
  # 2 seconds; the log is incomplete: status 1 and a message. With standard
  # error stalled too (a pipe nobody reads, full), not even the message gets
  # out: the last resort, SIGALRM, ends the run.
  seq 100000 > input
  for stderr in file stalled; do
    rm -f log.fifo errors
    mkfifo log.fifo
    exec 7<> log.fifo
    if [[ $stderr == file ]]; then
      start_bounded input out err "${pipmark[@]}" log.fifo
    else
      mkfifo errors
      exec 8<> errors
      dd if=/dev/zero of=errors bs=4096 count=64 oflag=nonblock 2> /dev/null
      start_bounded input out errors "${pipmark[@]}" log.fifo
    fi
    # Input and display are files: the only wait is the log's.
    wait_for "sleeping $pid"
    kill -TERM "$pid"
    finish_bounded
    dd if=log.fifo of=logged iflag=nonblock bs=65536 2> /dev/null
    exec 7<&-
    [[ -s logged ]] && is_prefix logged input || fail "stderr $stderr: the log's reader did not get the input's start"
    if [[ $stderr == file ]]; then
      [[ $status == 1 ]] || fail "status $status, expected 1"
      same_file err "$stopped_message"
    else
      exec 8<&-
      [[ $status == $((128 + $(kill -l ALRM))) ]] || fail "stderr stalled: status $status, expected death by SIGALRM"
    fi
  done
  ;;
stalled_display)
  # The display's reader stops reading (a pipe nobody reads, like a terminal
  # stopped with Ctrl+S) in the middle of the input: a stop request ends the
  # run at once, the log holding every line read, an unfinished last one
  # with its LF.
  mkfifo console
  exec 6<> console
  seq 300000 > input
  start_bounded input console err "${pipmark[@]}" log.txt
  # Input and log are files: the only wait is the display's.
  wait_for "sleeping $pid"
  kill -TERM "$pid"
  finish_bounded
  exec 6<&-
  [[ $status == 143 ]] || fail "status $status, expected death by SIGTERM"
  [[ ! -s err ]] || fail "stderr: $(cat err)"
  head -c -1 log.txt > logged
  [[ -s logged ]] && is_prefix logged input && [[ $(tail -c 1 log.txt) == "" ]] ||
    fail "the log is not the input's start, each line with its LF: $(tail -c 20 log.txt | od -c)"
  ;;
stalled_display_and_log)
  # Display and log both stall while the last line read is unfinished: the
  # stop request must give that line its LF, which the log does not take.
  # The run still ends within the bound, with status 1 and the message.
  mkfifo console log.fifo in
  exec 6<> console 7<> log.fifo 3<> in
  dd if=/dev/zero of=console bs=4096 count=64 oflag=nonblock 2> /dev/null
  start_bounded in console err "${pipmark[@]}" log.fifo
  printf 'a\nb' >&3
  # The log's reader takes what each poll finds: pipmark may write it in pieces.
  : > logged
  wait_for "dd if=log.fifo iflag=nonblock status=none >> logged 2> /dev/null; [[ \$(stat -c %s logged) -ge 3 ]]"
  same_file logged 'a\nb'
  # Nothing more fits in the log's pipe.
  dd if=/dev/zero of=log.fifo bs=4096 count=64 oflag=nonblock 2> /dev/null
  kill -TERM "$pid"
  finish_bounded
  exec 3>&- 6<&- 7<&-
  [[ $status == 1 ]] || fail "status $status, expected 1"
  same_file err "$stopped_message"
  ;;
inherited)
  # What pipmark inherits from whoever starts it never costs the update: stop
  # signals that were ignored, a file-size limit, a pending alarm or SIGALRM,
  # standard streams whose files the log would be, a failure after a stop
  # request, a stop while no line is open. One row per inheritance, each a
  # real process; the Windows build runs the rows Windows has (the log as a
  # standard stream's own file). Every row runs; the failing ones are listed.
  # signal_taken PID: no signal waits to be delivered to PID (a caught one
  # pending counts, an ignored one never waits), or PID has ended.
  signal_taken() {
    ended "$1" || awk '/^(SigPnd|ShdPnd):/ && $2 !~ /^0+$/ { found = 1 } END { exit found }' "/proc/$1/status"
  }
  # Rows that stop pipmark with SIGNAL once it has logged two lines, then
  # send the rest: ARGS... start it (a prefix that hands it a disposition).
  stop_midway() {
    local sig=$1
    shift
    rm -f in
    mkfifo in
    exec 3<> in
    start_bounded in out err "$@" log.txt
    printf 'one\ntwo\n' >&3
    wait_for "has log.txt 'one\ntwo\n'"
    kill -"$sig" "$pid"
    wait_for "signal_taken $pid"
    printf 'three\n>>> four\n' >&3
    exec 3>&-
    finish_bounded
  }
  drive_sighup_ignored() { stop_midway HUP nohup "${pipmark[@]}"; }
  drive_sigterm_ignored() { stop_midway TERM env --ignore-signal=TERM "${pipmark[@]}"; }
  drive_file_size_limit() {
    # 1 MiB (bash counts 1024-byte blocks): the display (300 kB) fits, the log does not.
    seq 300000 | timeout -s KILL "$hang_bound" bash -c 'ulimit -f 1024; exec "$@"' _ "${pipmark[@]}" log.txt > out 2> err
    status=${PIPESTATUS[*]}
    seq 300000 > input
    [[ $(stat -c %s log.txt) == 1048576 ]] && is_prefix log.txt input ||
      row_trouble="the log is not the input's first MiB ($(stat -c %s log.txt) bytes)"
    dots 300000 > want_out
    cmp -s out want_out || row_trouble="display changed: $(first_difference want_out out)"
  }
  drive_pending_alarm() {
    # Started with SIGALRM ignored and an alarm due in a second, as tee would be.
    rm -f in
    mkfifo in
    exec 3<> in
    start_bounded in out err perl -e '$SIG{ALRM} = "IGNORE"; alarm 1; exec @ARGV or die "exec: $!"' \
      "${pipmark[@]}" log.txt
    printf 'one\n' >&3
    wait_for "has log.txt 'one\n'"
    sleep 1.5  # the parent's alarm is due meanwhile
    printf 'two\n' >&3
    exec 3>&-
    finish_bounded
  }
  drive_alarm_behind_the_mask() {
    # Started with SIGALRM blocked and one already sent: it waits behind the mask.
    printf 'one\ntwo\n' | timeout -s KILL "$hang_bound" perl -MPOSIX -e 'sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGALRM));
      kill "ALRM", $$; exec @ARGV or die "exec: $!"' "${pipmark[@]}" log.txt > out 2> err
    status=$?
  }
  # The log as a standard stream's own regular file: refused before it is
  # emptied; the display as usual, the input read to its end.
  drive_log_is_stdout() {
    printf 'one\ntwo\n' | "${pipmark[@]}" run.txt > run.txt 2> err
    status=$?
  }
  drive_dev_stdout_is_a_file() {
    printf 'one\ntwo\n' | "${pipmark[@]}" /dev/stdout > run.txt 2> err
    status=$?
  }
  drive_log_is_stderr() {
    # By identity: another name (a hard link) of standard error's file.
    printf 'old\n' > err
    ln err err.link
    printf 'one\ntwo\n' | "${pipmark[@]}" err.link > out 2>> err
    status=$?
  }
  drive_log_is_stdin() {
    printf 'one\n>>> two\n' > in.txt
    "${pipmark[@]}" in.txt < in.txt > out 2> err
    status=$?
  }
  drive_failure_after_stop() {
    # The log a FIFO whose reader stops reading; a stop request; half a
    # second later (well within the 2 seconds the stop waits for the log)
    # the reader goes, and the log's write fails.
    seq 100000 > input
    rm -f log.fifo
    mkfifo log.fifo
    exec 7<> log.fifo
    start_bounded input out err "${pipmark[@]}" log.fifo
    wait_for "sleeping $pid"
    kill -TERM "$pid"
    sleep 0.5
    exec 7<&-
    finish_bounded
  }
  drive_stop_at_line_boundary() {
    # Stopped while it waits for input after a whole line: nothing is added.
    rm -f in
    mkfifo in
    exec 3<> in
    start_bounded in out err "${pipmark[@]}" log.txt
    printf 'one\n' >&3
    wait_for "has log.txt 'one\n' && sleeping $pid"
    kill -TERM "$pid"
    finish_bounded
    exec 3>&-
  }
  # row | where | status | standard error | display | log file | the log (printf formats; "-": not checked)
  rows='sighup_ignored        | posix | 0   |                                                                                    | ...\n>>> four | log.txt  | one\ntwo\nthree\n>>> four\n
sigterm_ignored       | posix | 0   |                                                                                    | ...\n>>> four | log.txt  | one\ntwo\nthree\n>>> four\n
file_size_limit       | posix | 0 1 | pipmark: cannot write log file "log.txt": File too large\n                         | -             | log.txt  | -
pending_alarm         | posix | 0   |                                                                                    | ..            | log.txt  | one\ntwo\n
alarm_behind_the_mask | posix | 0   |                                                                                    | ..            | log.txt  | one\ntwo\n
log_is_stdout         | all   | 1   | pipmark: cannot create log file "run.txt": the file is also standard output\n      | -             | run.txt  | ..
dev_stdout_is_a_file  | posix | 1   | pipmark: cannot create log file "/dev/stdout": the file is also standard output\n  | -             | run.txt  | ..
log_is_stderr         | all   | 1   | old\npipmark: cannot create log file "err.link": the file is also standard error\n | ..            | err.link | old\npipmark: cannot create log file "err.link": the file is also standard error\n
log_is_stdin          | all   | 1   | pipmark: cannot create log file "in.txt": the file is also standard input\n        | .\n>>> two    | in.txt   | one\n>>> two\n
failure_after_stop    | posix | 143 | pipmark: cannot write log file "log.fifo": Broken pipe\n                           | -             | log.fifo | -
stop_at_line_boundary | posix | 143 |                                                                                    | .             | log.txt  | one\n'
  trim() { sed 's/^ *//; s/ *$//' <<< "$1"; }
  failed=()
  while IFS='|' read -r row where want_status want_err want_out log want_log; do
    row=$(trim "$row") where=$(trim "$where") want_status=$(trim "$want_status") want_err=$(trim "$want_err")
    want_out=$(trim "$want_out") log=$(trim "$log") want_log=$(trim "$want_log")
    [[ $where == all || ${#pipmark[@]} == 1 ]] || continue
    mkdir "$work/$row" && cd "$work/$row" || fail "no folder for row $row"
    row_trouble=
    "drive_$row"
    trouble=()
    [[ $status == "$want_status" ]] || trouble+=("status $status, expected $want_status")
    printf "$want_err" > want_err
    cmp -s err want_err || trouble+=("stderr: $(od -c err | head -4)")
    if [[ $want_out != - ]]; then
      printf "$want_out" > want_out
      cmp -s out want_out || trouble+=("display: $(od -c out | head -4)")
    fi
    if [[ $want_log != - ]]; then
      printf "$want_log" > want_log
      cmp -s "$log" want_log || trouble+=("$log: $(first_difference want_log "$log")")
    fi
    [[ -z $row_trouble ]] || trouble+=("$row_trouble")
    if ((${#trouble[@]})); then
      failed+=("$row")
      printf 'row %s FAILED:\n' "$row"
      printf '  %s\n' "${trouble[@]}"
    else
      echo "row $row: ok (status $status)"
    fi
    cd "$work" || exit 1
  done <<< "$rows"
  ((${#failed[@]} == 0)) || fail "rows failed: ${failed[*]}"
  ;;
setup_failures)
  # Every signal set-up call fails (strace makes them fail): each failure is
  # reported once, and the filter goes on and logs everything.
  command -v strace > /dev/null || { echo "SKIPPED: no strace"; exit 77; }
  strace -qq -o /dev/null -e trace=rt_sigaction -e inject=rt_sigaction:error=EPERM true 2> /dev/null ||
    { echo "SKIPPED: strace cannot inject faults here"; exit 77; }
  mixed_input 3000
  strace -qq -o /dev/null -e trace=rt_sigaction -e inject=rt_sigaction:error=EPERM \
    "${pipmark[@]}" log.txt < input > out 2> err || fail "status $?"
  same_file err 'pipmark: cannot ignore SIGINT: Operation not permitted
pipmark: cannot ignore SIGPIPE: Operation not permitted
pipmark: cannot ignore SIGXFSZ: Operation not permitted
pipmark: cannot reset SIGALRM: Operation not permitted
pipmark: cannot catch SIGTERM: Operation not permitted
pipmark: cannot catch SIGHUP: Operation not permitted\n'
  cmp -s log.txt want_log || fail "log differs: $(first_difference want_log log.txt)"
  cmp -s out want_out || fail "console differs: $(first_difference want_out out)"
  ;;
unicode_paths)
  # Folder and file names outside any ANSI code page; under Wine the ANSI
  # code page is 1252 (C.UTF-8 gives it), while the host's names stay UTF-8.
  export LC_ALL=C.UTF-8
  mkdir -p "Łukasz/日本"
  printf 'one\n>>> two\n' | "${pipmark[@]}" "$work/Łukasz/日本/ŁΩ-log.txt" > out 2> err
  status=$?
  [[ $status == 0 ]] || fail "status $status: $(cat err)"
  [[ ! -s err ]] || fail "stderr: $(cat err)"
  [[ $(ls "Łukasz/日本") == "ŁΩ-log.txt" ]] || fail "log created as: $(ls "Łukasz/日本")"
  same_file "Łukasz/日本/ŁΩ-log.txt" 'one\n>>> two\n'
  same_file out '.\n>>> two'
  # A missing folder: the message shows the path as given, in UTF-8.
  printf 'one\n' | "${pipmark[@]}" "$work/Łukasz/Ωmega/ŁΩ-log.txt" > out 2> err
  status=$?
  [[ $status == 1 ]] || fail "status $status, expected 1"
  grep -qxE "pipmark: cannot create log file \"$work/Łukasz/Ωmega/ŁΩ-log.txt\": .+" err &&
    [[ $(wc -l < err) == 1 ]] || fail "stderr: $(od -c err | head -8)"
  same_file out '.'
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok: $case_name"
