#!/usr/bin/env bash
# End-to-end cases of the run mode, `pipmark [LOGFILE] -- COMMAND [ARG...]`:
# the built pipmark starting a real command, the stand-in of
# tools/test_command.h built for the same system, through real pipes, files
# and signals.
# Usage: e2e-run.sh CASE PIPMARK TEST-COMMAND [RUNNER...]: RUNNER, when given,
# starts the program (Wine for the Windows build), and the command is named
# by its Windows path. Exit 0 passed, 77 skipped, else failed.
# Waits poll for a condition, bounded, and never judge elapsed time.
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
contain "$@"
source "$(dirname "$0")/../../cmake/wine-prefix.sh" || exit 1
source "$(dirname "$0")/e2e-lib.sh" || exit 1
case_name=$1
need_program "$2" "$3" "${@:4:1}"
pipmark=("${@:4}" "$(realpath "$2")")
windows=$(( $# > 3 ))
work=$(mktemp -d)
pids=()
cleanup() {
  touch "$work/go" 2>/dev/null  # a waiting test command ends by itself
  ((${#pids[@]})) && sleep 0.3
  for p in "${pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  wine_stop_server
  rm -rf "$work"
}
trap cleanup EXIT
cd "$work" || exit 1
# Under Wine, contained: a prefix and a server of this case's own (its /tmp
# hides the shared server).
if ((windows)); then
  wine_own_prefix "${pipmark[0]}" || exit 1
  wine_start_server || { echo "cannot start Wine's server"; exit 1; }
fi
# The test command beside the work folder's files, so that cases may copy it.
suffix=
((windows)) && suffix=.exe
cp "$3" "$work/test_command$suffix"

# The name pipmark gets for a file of the work folder: on Windows its path
# on Wine's drive Z:.
name_of() { if ((windows)); then printf 'Z:%s' "${1//\//\\}"; else printf '%s' "$1"; fi; }
tc=$(name_of "$work/test_command$suffix")
# run LOG ARGS...: pipmark LOG -- ARGS, standard output in `out`, standard
# error in `err`, no input; the status in $status.
run() {
  local log=$1
  shift
  timeout -s KILL 60 "${pipmark[@]}" "$log" -- "$@" < /dev/null > out 2> err
  status=$?
}
# hex_lines ARG...: what the test command's `args` prints for them.
hex_lines() { local a; for a in "$@"; do printf '%s' "$a" | od -An -v -tx1 | tr -d ' \n'; echo; done; }
# The status a Windows exit code shows on Linux through Wine: its low byte.
exit_status() { if ((windows)); then echo $(($1 & 255)); else echo "$1"; fi; }

case $case_name in
statuses)
  # The command's status is pipmark's, when the log is whole.
  for code in 0 1 3 255; do
    run log.txt "$tc" exit "$code"
    [[ $status == "$code" ]] || fail "exit $code: status $status: $(cat err)"
    [[ ! -s err && -f log.txt && ! -s log.txt ]] || fail "exit $code: stderr $(cat err), log $(od -c log.txt | head -2)"
  done
  if ((windows)); then
    # An NTSTATUS code as it is: 0xC000013A, as after Ctrl+C. Through Wine
    # only its low byte reaches Linux; the whole code is checked by cmd.
    run log.txt "$tc" exit 3221225786
    [[ $status == $((0xC000013A & 255)) ]] || fail "exit 0xC000013A: status $status"
    printf '@"%s" log.txt -- "%s" exit 3221225786\r\n@echo %%errorlevel%%\r\n' "$(name_of "$(realpath "$2")")" "$tc" > status.bat
    got=$(timeout -s KILL 60 "${@:4}" cmd /c "$(name_of "$work/status.bat")" < /dev/null 2> err)
    [[ ${got%$'\r'} == -1073741510 ]] || fail "exit 0xC000013A: cmd's errorlevel [$got], expected -1073741510"
  else
    # Ended by a signal: 128+N, as a shell reports it.
    run log.txt "$tc" raise 15
    [[ $status == 143 ]] || fail "killed by SIGTERM: status $status, expected 143"
    run log.txt "$tc" raise 9
    [[ $status == 137 ]] || fail "killed by SIGKILL: status $status, expected 137"
  fi
  ;;
not_found_cannot_run)
  run log.txt nosuch-command-34 a b
  [[ $status == 127 ]] || fail "not found: status $status"
  grep -qxE 'pipmark: cannot find command "nosuch-command-34": .+' err && [[ $(wc -l < err) == 1 ]] ||
    fail "not found: stderr $(cat err)"
  [[ -f log.txt && ! -s log.txt && ! -s out ]] || fail "not found: a log or a display"
  # A file that is no program.
  printf 'no program\n' > bad$suffix
  chmod +x bad$suffix
  run log.txt "$(name_of "$work/bad$suffix")"
  [[ $status == 126 ]] || fail "no program: status $status: $(cat err)"
  grep -qxE "pipmark: cannot run command \"$(name_of "$work/bad$suffix" | sed 's/\\/\\\\/g')\": .+" err &&
    [[ $(wc -l < err) == 1 ]] || fail "no program: stderr $(cat err)"
  if ((!windows)); then
    # A program that may not be run (no x bit): POSIX only.
    cp test_command noexec && chmod -x noexec
    run log.txt ./noexec exit 0
    [[ $status == 126 ]] || fail "not executable: status $status"
    same_file err 'pipmark: cannot run command "./noexec": Permission denied\n'
  fi
  # No command after --.
  timeout -s KILL 60 "${pipmark[@]}" log.txt -- < /dev/null > out 2> err
  status=$?
  [[ $status == 125 ]] || fail "no command: status $status"
  same_file err 'pipmark: cannot run a command: none follows --\n'
  ;;
log_fails)
  # The command succeeds, the log cannot be made: status 125, the reason,
  # and the display as usual. A failing command's status wins.
  run "$(name_of "$work/missing/u.log")" "$tc" interleave 3
  [[ $status == 125 ]] || fail "status $status, expected 125"
  grep -qxE 'pipmark: cannot create log file ".*u.log": .+' err && [[ $(wc -l < err) == 1 ]] ||
    fail "stderr: $(cat err)"
  same_file out '...'
  run "$(name_of "$work/missing/u.log")" "$tc" exit 3
  [[ $status == 3 ]] || fail "failing command: status $status, expected 3"
  if ((!windows)); then
    run /dev/full "$tc" interleave 3
    [[ $status == 125 ]] || fail "/dev/full: status $status"
    same_file err 'pipmark: cannot write log file "/dev/full": No space left on device\n'
  fi
  ;;
interleaved)
  # Standard output and error on one pipe: the log keeps the order written.
  run log.txt "$tc" interleave 2000
  [[ $status == 0 ]] || fail "status $status: $(cat err)"
  awk 'BEGIN { for (i = 1; i <= 2000; i++) print (i % 2 ? "out " : "err ") i }' > want
  cmp -s log.txt want || fail "log: $(diff want log.txt | head -5)"
  [[ $(stat -c %s out) == 2000 ]] || fail "display: $(stat -c %s out) dots"
  ;;
arguments)
  # Hostile strings reach the command exactly as given.
  export LC_ALL=C.UTF-8
  args=('' ' ' 'two words' '	tab' 'say "hi"' 'a\"b' 'trail\' 'trail\\' '\\server\share\' '"' '\"' '%PATH%' '^&' 'a&b'
        '!x!' '|<>' 'Łukasz 日本' "it's" '--' '-h')
  run log.txt "$tc" args "${args[@]}"
  [[ $status == 0 ]] || fail "status $status: $(cat err)"
  hex_lines "${args[@]}" > want
  cmp -s log.txt want || fail "arguments differ: $(diff want log.txt)"
  ;;
batch)
  # A batch file runs under cmd.exe; its arguments reach it (and the program
  # it passes them on to) unless one holds a character cmd acts on: then
  # it is refused, and the batch file does not run.
  ((windows)) || { echo "SKIPPED: batch files are Windows' own"; exit 77; }
  export LC_ALL=C.UTF-8
  # It uses its second argument as batch files often do, unquoted in a set
  # command, where an & would end the command and start another.
  printf '@echo off\r\necho batch ran> "%%~dp0ran.txt"\r\nset second=%%~2\r\n"%%~dp0test_command.exe" args %%*\r\nexit /b 4\r\n' > 'up date.bat'
  bat=$(name_of "$work/up date.bat")
  args=('' 'two words' 'a,b;c=d' 'C:\Program Files (x86)\fw.bin' 'trail\' 'Łukasz')
  run log.txt "$bat" "${args[@]}"
  [[ $status == 4 ]] || fail "status $status, expected the batch file's 4: $(cat err)"
  [[ -f ran.txt ]] || fail "the batch file did not run"
  hex_lines "${args[@]}" > want
  cmp -s log.txt want || fail "arguments differ: $(diff want log.txt)"
  rm -f ran.txt
  marker=$(name_of "$work/second.txt")
  for hostile in "x & \"$tc\" touch $marker" "x | \"$tc\" touch $marker" "%COMSPEC%" 'a^b' '!x!' '"' 'x > y' $'a\nb'; do
    run log.txt "$bat" ok "$hostile"
    [[ ! -e second.txt ]] || fail "argument [$hostile]: a second command ran"
    [[ ! -e ran.txt ]] || fail "argument [$hostile]: the batch file ran"
    [[ $status == 124 ]] || fail "argument [$hostile]: status $status, expected 124"
    same_file err "pipmark: cannot run command \"${bat//\\/\\\\}\": argument 2 holds one of %% ! ^ & | < > \" or a line break, which cmd.exe would act on\n"
  done
  ;;
planted)
  # A program of the working folder's is never taken for a command named
  # without a path: the search leaves the working folder out (unlike
  # CreateProcess's and cmd's on Windows, execvp's for . or an empty PATH
  # entry).
  mkdir tools cwd
  cp "test_command$suffix" "cwd/update-tool$suffix"
  cd cwd || exit 1
  # PATH names the working folder too, as . and as an empty entry.
  if ((windows)); then
    export WINEPATH=".;;$(name_of "$work/tools")"
  else
    export PATH=".::$work/tools:/usr/bin:/bin"
  fi
  run log.txt update-tool touch planted-ran
  [[ $status == 127 ]] || fail "status $status, expected 127 (not found)"
  [[ ! -e planted-ran ]] || fail "the working folder's update-tool ran"
  grep -qxE 'pipmark: cannot find command "update-tool": .+' err || fail "stderr $(cat err)"
  # The one in PATH runs; named with a path, the working folder's does.
  cp "../test_command$suffix" "../tools/update-tool$suffix"
  run log.txt update-tool args path
  [[ $status == 0 ]] && same_file log.txt "$(hex_lines path)\n"
  run log.txt "$(name_of ./update-tool$suffix)" touch planted-ran
  [[ $status == 0 && -e planted-ran ]] || fail "by its path: status $status, $(cat err)"
  ;;
left_running)
  # A command that outlives pipmark (here pipmark is killed) holds neither
  # the log nor its lock: a second pipmark takes the log at once.
  timeout -s KILL 60 "${pipmark[@]}" log.txt -- "$tc" wait "$(name_of "$work/go")" < /dev/null > out 2> err &
  first=$!
  pids+=("$first")
  wait_for "grep -q waiting log.txt 2>/dev/null"
  pkill -KILL -P "$first"  # pipmark (or Wine's process of it), the timeout's child
  wait "$first" 2>/dev/null
  if ((!windows)); then
    command=$(pgrep -f "$work/test_command wait") || fail "the command did not outlive pipmark"
    pids+=("$command")
    for fd in /proc/$command/fd/*; do
      [[ $(readlink "$fd") != "$work/log.txt" ]] || fail "the command holds the log open"
    done
  fi
  run log.txt "$tc" exit 0
  [[ $status == 0 && ! -s err ]] || fail "second pipmark on the log: status $status: $(cat err)"
  touch go
  ;;
sigint)
  # Ctrl+C reaches pipmark and the command, one process group: pipmark
  # reads on, and ends with the command's status once it has ended.
  # ctrl_c ARGS...: ARGS in a process group of their own, Ctrl+C (SIGINT to
  # the group; Wine makes it CTRL_C_EVENT) once the log or `alone` says
  # "waiting"; the status in $status.
  ctrl_c() {
    rm -f log.txt alone go
    # --foreground: timeout passes nothing to the group, so that each process
    # gets one SIGINT, as from a terminal.
    setsid bash -c 'exec timeout --foreground -s KILL 60 "$@" < /dev/null 2> err' _ "$@" > alone &
    local leader=$!
    pids+=("$leader")
    wait_for "grep -q waiting log.txt alone 2>/dev/null"
    ((windows)) && sleep 1  # Wine's console set-up
    kill -INT -- -"$leader"
    wait_for "ended $leader"
    wait "$leader"
    status=$?
  }
  if ((windows)); then
    # What the command ends with under Ctrl+C is Wine's (0; Windows gives
    # 0xC000013A, played in the unit tests): pipmark's status is the same.
    ctrl_c "${@:4}" "$work/test_command.exe" wait "$(name_of "$work/go")"
    alone_status=$status
    ctrl_c "${pipmark[@]}" log.txt -- "$tc" wait "$(name_of "$work/go")"
    [[ $status == "$alone_status" ]] || fail "status $status, the command alone $alone_status"
  else
    ctrl_c "${pipmark[@]}" log.txt -- "$tc" wait "$work/go"
    [[ $status == 130 ]] || fail "status $status, expected 130"
    same_file log.txt 'waiting\n'
    # A command that answers Ctrl+C with last words and a status of its own.
    ctrl_c "${pipmark[@]}" log.txt -- sh -c 'trap "echo last words; exit 5" INT; echo waiting
      while [ ! -e go ]; do sleep 0.1; done'
    [[ $status == 5 ]] || fail "a command catching SIGINT: status $status, expected 5"
    same_file log.txt 'waiting\nlast words\n'
  fi
  [[ ! -s err ]] || fail "stderr: $(cat err)"
  ;;
sigterm)
  # SIGTERM or SIGHUP sent to pipmark alone is passed on to the command,
  # which ends by it; pipmark ends with the command's status, log whole.
  for sig in TERM HUP; do
    rm -f log.txt
    timeout -s KILL 60 "${pipmark[@]}" log.txt -- "$tc" wait "$work/go" < /dev/null > out 2> err &
    bounded=$!
    pids+=("$bounded")
    wait_for "grep -q waiting log.txt 2>/dev/null"
    pid=$(pgrep -P "$bounded")
    kill -"$sig" "$pid"
    wait_for "ended $bounded"
    wait "$bounded"
    status=$?
    [[ $status == $((128 + $(kill -l $sig))) ]] || fail "SIG$sig: status $status"
    same_file log.txt 'waiting\n'
    [[ ! -s err ]] || fail "SIG$sig: stderr: $(cat err)"
  done
  # A command that ignores the stop: pipmark ends within its bound, as
  # stopped, and says so; the command runs on, holding neither log nor lock.
  rm -f log.txt
  timeout -s KILL 60 "${pipmark[@]}" log.txt -- env --ignore-signal=TERM "$tc" wait "$work/go" < /dev/null > out 2> err &
  bounded=$!
  pids+=("$bounded")
  wait_for "grep -q waiting log.txt 2>/dev/null"
  kill -TERM "$(pgrep -P "$bounded")"
  wait_for "ended $bounded"
  wait "$bounded"
  status=$?
  [[ $status == 143 ]] || fail "command ignoring SIGTERM: status $status"
  same_file err 'pipmark: cannot wait for command "env": it was still running 1 second after the stop request\n'
  command=$(pgrep -f "$work/test_command wait") || fail "the command that ignored SIGTERM did not run on"
  pids+=("$command")
  run log.txt "$tc" exit 0
  [[ $status == 0 && ! -s err ]] || fail "second pipmark on the log: status $status: $(cat err)"
  ;;
inherited_signals)
  # The command gets the signal dispositions and mask that pipmark was
  # started with, not those pipmark set for itself: the same as without it.
  command -v perl > /dev/null || { echo "SKIPPED: no perl"; exit 77; }
  sigs() { grep -E '^Sig(Ign|Blk):' "$1"; }
  for start in "" "nohup" "env --ignore-signal=INT,ALRM" \
               "perl -MPOSIX -e sigprocmask(SIG_BLOCK,POSIX::SigSet->new(SIGUSR1,SIGTERM));exec(@ARGV)"; do
    $start cat /proc/self/status > direct < /dev/null 2> /dev/null
    $start "${pipmark[@]}" log.txt -- cat /proc/self/status < /dev/null > out 2> err
    [[ $? == 0 ]] || fail "[$start]: status $?"
    [[ $(sigs log.txt) == "$(sigs direct)" ]] || fail "[$start]: through pipmark $(sigs log.txt), without $(sigs direct)"
  done
  ;;
*)
  fail "unknown case"
  ;;
esac
echo "ok: $case_name"
