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
  # The system's text with its insert said, not a literal %1.
  ! grep -q '%1' err || fail "no program: stderr $(cat err)"
  # A folder named by its path: found, cannot be run, on both systems.
  mkdir folder
  run log.txt "$(name_of "$work/folder")"
  [[ $status == 126 ]] || fail "a folder: status $status, expected 126: $(cat err)"
  grep -qxE "pipmark: cannot run command \"$(name_of "$work/folder" | sed 's/\\/\\\\/g')\": .+" err ||
    fail "a folder: stderr $(cat err)"
  if ((!windows)); then
    # A program that may not be run (no x bit): POSIX only.
    cp test_command noexec && chmod -x noexec
    run log.txt ./noexec exit 0
    [[ $status == 126 ]] || fail "not executable: status $status"
    same_file err 'pipmark: cannot run command "./noexec": Permission denied\n'
    # A path through a file that is no folder: 126, as env and timeout give.
    run log.txt ./noexec/tool
    [[ $status == 126 ]] || fail "through a file: status $status, expected 126"
    same_file err 'pipmark: cannot run command "./noexec/tool": Not a directory\n'
    # A script whose #! interpreter is missing: 127 as env gives, said so.
    printf '#!/nonexistent/interp\n' > nointerp && chmod +x nointerp
    run log.txt ./nointerp
    [[ $status == 127 ]] || fail "missing interpreter: status $status, expected 127"
    same_file err 'pipmark: cannot run command "./nointerp": the interpreter that its #! line names was not found\n'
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
  args=('' 'two words' 'a,b;c=d' 'C:\Program Files\fw.bin' 'trail\' 'Łukasz')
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
    [[ $status == 124 ]] || fail "argument [$hostile]: status $status, expected 124: $(cat err)"
    same_file err "pipmark: cannot run command \"${bat//\\/\\\\}\": argument 2 holds one of %% ! ^ & | < > ( ) \" or a line break, which cmd.exe would act on\n"
  done
  # ( and ): a block of the batch file's own, ended by the argument's ),
  # would run the rest as a command.
  printf '@echo off\r\nfor %%%%d in (%%~1) do echo %%%%d\r\n' > list.bat
  run log.txt "$(name_of "$work/list.bat")" "dev1) do mkdir MARK4 ("
  [[ $status == 124 && ! -e MARK4 ]] || fail "( ): status $status, MARK4 made: $([[ -e MARK4 ]] && echo yes)"
  same_file err "pipmark: cannot run command \"$(name_of "$work/list.bat" | sed 's/\\/\\\\/g')\": argument 1 holds one of %% ! ^ & | < > ( ) \" or a line break, which cmd.exe would act on\n"
  # A batch file named with trailing dots or blanks, which Windows takes
  # off: still a batch file, its arguments refused alike.
  for trailing in . ' ' '. .'; do
    run log.txt "$bat$trailing" ok "x & \"$tc\" touch $marker"
    [[ $status == 124 && ! -e second.txt && ! -e ran.txt ]] ||
      fail "[$bat$trailing]: status $status, expected 124: $(cat err)"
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
  # What becomes of the command when pipmark is killed (SIGKILL; on Windows
  # Task Manager's end): it runs on, on both systems.
  command=$(pgrep -f "test_command$suffix wait") || fail "the command did not outlive pipmark"
  pids+=("$command")
  if ((!windows)); then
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
    # gets one SIGINT, as from a terminal, but passes it on to its child
    # once more: pipmark gets it twice, sometimes after the command ended.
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
    # A command that answers Ctrl+C with last words and a status of its own
    # (once: the second SIGINT that timeout --foreground passes on may come
    # while its trap runs).
    ctrl_c "${pipmark[@]}" log.txt -- sh -c 'trap "trap \"\" INT; echo last words; exit 5" INT; echo waiting
      while [ ! -e go ]; do sleep 0.1; done'
    [[ $status == 5 ]] || fail "a command catching SIGINT: status $status, expected 5"
    same_file log.txt 'waiting\nlast words\n'
    # The stop requested again once the command has ended by the first (as
    # timeout --foreground passes a terminal's Ctrl+C on): the same stop,
    # the command's status. What the command leaves running (output
    # elsewhere) keeps pipmark waiting for the group meanwhile.
    rm -f log.txt go
    timeout -s KILL 60 "${pipmark[@]}" log.txt -- sh -c 'trap "(while [ ! -e go ]; do sleep 0.05; done) > /dev/null 2>&1 &
      echo last words; exit 5" INT; echo waiting; while [ ! -e go ]; do sleep 0.1; done' < /dev/null > out 2> err &
    bounded=$!
    pids+=("$bounded")
    wait_for "grep -q waiting log.txt 2>/dev/null"
    pid=$(pgrep -P "$bounded")
    leader=$(pgrep -P "$pid")
    [[ -n $leader ]] || fail "again: no command running"
    kill -INT "$pid"
    wait_for "[[ ! -e /proc/$leader ]]"  # reaped by pipmark
    kill -INT "$pid"
    touch go
    wait_for "ended $bounded"
    wait "$bounded"
    status=$?
    [[ $status == 5 ]] || fail "stop requested again: status $status, expected 5: $(cat err)"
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
  # stopped, names what still ran and ends it; nothing of it runs on.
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
  grep -qxE 'pipmark: cannot wait for command "env": its process group was still running 1 second after the stop request \(test_command [0-9]+\); ended it with SIGKILL' err &&
    [[ $(wc -l < err) == 1 ]] || fail "command ignoring SIGTERM: stderr $(cat err)"
  wait_for "! pgrep -f '$work/test_command wait' > /dev/null"
  run log.txt "$tc" exit 0
  [[ $status == 0 && ! -s err ]] || fail "second pipmark on the log: status $status: $(cat err)"
  ;;
group_stop)
  # A stop ends the command's whole process group, as timeout(1) does: here
  # the update script's tool, which holds the output pipe and outlives the
  # script; and after the bound, what ignored the stop, named and killed.
  # in_group PID: the processes of PID's group (not those ended, zombies).
  in_group() { ps -e -o pgid=,stat=,comm= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { print $3 }'; }
  printf '#!/bin/sh\necho update start\n"%s" wait "%s"\n' "$tc" "$work/go" > update.sh
  printf '#!/bin/sh\necho update start\nsh -c '\''trap "" TERM HUP INT; exec "$0" wait "$1"'\'' "%s" "%s"\n' \
    "$tc" "$work/go" > stubborn.sh
  chmod +x update.sh stubborn.sh
  for script in update.sh stubborn.sh; do
    for sig in TERM HUP INT; do
      rm -f log.txt
      timeout -s KILL 60 "${pipmark[@]}" log.txt -- "./$script" < /dev/null > out 2> err &
      bounded=$!
      pids+=("$bounded")
      wait_for "grep -q waiting log.txt 2>/dev/null"
      pid=$(pgrep -P "$bounded")
      group=$(ps -o pgid= -p "$(pgrep -P "$pid")" | tr -d ' ')
      tool=$(pgrep -f "$work/test_command wait")
      [[ -n $group && -n $tool ]] || fail "$script: no command or no tool running"
      kill -"$sig" "$pid"
      wait_for "ended $bounded"
      wait "$bounded"
      status=$?
      # SIGKILL takes effect after pipmark has ended: the tool may still be dying.
      for ((i = 0; i < 300; i++)); do ended "$tool" && break; sleep 0.1; done
      ended "$tool" || { pids+=("$tool"); fail "$script, SIG$sig: the tool runs on after the stop"; }
      [[ $group != $(ps -o pgid= -p "$$" | tr -d ' ') ]] || fail "$script: the command shares the caller's group"
      [[ $status == $((128 + $(kill -l $sig))) ]] || fail "$script, SIG$sig: status $status: $(cat err)"
      left=$(in_group "$group")
      [[ -z $left ]] || fail "$script, SIG$sig: still running in the command's group: $left"
      if [[ $script == update.sh ]]; then
        [[ ! -s err ]] || fail "$script, SIG$sig: stderr: $(cat err)"
      else
        # sh waits for its child before it acts on SIGINT: the script may still run too.
        grep -qxE 'pipmark: cannot wait for command "./stubborn.sh": its process group was still running 1 second after the stop request \((stubborn.sh [0-9]+, )?test_command [0-9]+\); ended it with SIGKILL' err &&
          [[ $(wc -l < err) == 1 ]] || fail "$script, SIG$sig: stderr: $(cat err)"
      fi
      same_file log.txt 'update start\nwaiting\n'
    done
  done
  ;;
ctrl_c_script)
  # Ctrl+C on a terminal stops a procedure that runs pipmark: bash goes on
  # with a script only after a program that ended by its own choice.
  command -v script > /dev/null || { echo "SKIPPED: no script(1) for a terminal"; exit 77; }
  printf '%s\n' 'echo $$ > shell.pid' \
    "\"\$@\" step1.log -- \"$tc\" wait \"$work/go\"" \
    'echo "$?" > step2.txt' > procedure.sh
  # The terminal's input: Ctrl+C once step 1 waits, then open until the
  # procedure's shell has ended (bounded).
  keys() {
    wait_for "grep -q waiting step1.log 2>/dev/null"
    printf '\003'
    wait_for "[[ -s shell.pid ]] && ! kill -0 \$(cat shell.pid) 2>/dev/null"
  }
  keys | timeout -s KILL 60 script -qec "$(printf '%q ' bash procedure.sh "${pipmark[@]}")" /dev/null > out 2> err
  [[ -e step1.log ]] || fail "step 1 did not run: $(cat out err)"
  [[ ! -e step2.txt ]] || fail "the procedure went on after Ctrl+C, step 1's status $(cat step2.txt)"
  same_file step1.log 'waiting\n'
  ;;
extra_word)
  # A -- past the second argument (an unquoted log path with a blank):
  # refused with 125, nothing run, no file made; never the filter.
  timeout -s KILL 60 "${pipmark[@]}" my log.log -- "$tc" touch ran < /dev/null > out 2> err
  status=$?
  [[ $status == 125 ]] || fail "status $status, expected 125"
  same_file err 'pipmark: cannot run a command: "log.log" stands between the log file and --\n'
  [[ ! -e ran && ! -e my && ! -e log.log && ! -s out ]] || fail "something ran or was made: $(ls)"
  ;;
ignored_sigchld)
  # A caller that ignores SIGCHLD does not take the command's status away.
  env --ignore-signal=CHLD true 2> /dev/null || { echo "SKIPPED: env has no --ignore-signal"; exit 77; }
  env --ignore-signal=CHLD "${pipmark[@]}" log.txt -- sh -c 'exit 3' < /dev/null > out 2> err
  status=$?
  [[ $status == 3 ]] || fail "status $status, expected 3: $(cat err)"
  [[ ! -s err ]] || fail "stderr: $(cat err)"
  # Nor from what the command starts.
  env --ignore-signal=CHLD "${pipmark[@]}" log.txt -- sh -c 'sh -c "exit 4"; echo "inner $?"' < /dev/null > out 2> err
  same_file log.txt 'inner 4\n'
  ;;
read_fails)
  # A read of the command's output that fails (injected by strace): pipmark
  # closes the pipe before it waits, so the command's further writes fail
  # (here SIGPIPE ends it) instead of waiting for a reader that is gone.
  command -v strace > /dev/null || { echo "SKIPPED: no strace"; exit 77; }
  strace -qq -o /dev/null -e trace=rt_sigaction -e inject=rt_sigaction:error=EPERM true 2> /dev/null ||
    { echo "SKIPPED: strace cannot inject faults here"; exit 77; }
  writer=(sh -c 'echo one; while [ ! -e go ]; do sleep 0.1; done; head -c 8000000 /dev/zero')
  # Which read(2) of pipmark's follows the one that took "one": counted on one run.
  touch go
  strace -qq -y -o reads.txt -e trace=read "${pipmark[@]}" dry.log -- "${writer[@]}" < /dev/null > out 2> err
  nth=$(awk '/^read\(/ { n++ } took && /^read\(/ { print n; exit } /^read\([0-9]+<pipe:.*"one\\n/ { took = 1 }' reads.txt)
  [[ -n $nth ]] || fail "no read after the one of \"one\" in: $(head -20 reads.txt)"
  rm -f go
  timeout -s KILL 60 strace -qq -o /dev/null -e trace=read -e inject=read:error=EIO:when="$nth" \
    "${pipmark[@]}" log.txt -- "${writer[@]}" < /dev/null > out 2> err &
  bounded=$!
  pids+=("$bounded")
  # The read after "one" waits for the writer's next bytes, and fails then.
  wait_for "grep -q one log.txt 2>/dev/null"
  touch go
  wait_for "ended $bounded"
  wait "$bounded"
  status=$?
  [[ $status == 141 ]] || fail "status $status, expected 141 (the command's SIGPIPE): $(cat err)"
  same_file err "pipmark: cannot read the command's output: Input/output error\n"
  same_file log.txt 'one\n'
  ;;
set_apart)
  # The command runs set apart, so that a stop can end all of it: in a
  # process group of its own (POSIX), in a job object (Windows); started
  # without pipmark it is not.
  timeout -s KILL 60 "${@:4}" "$work/test_command$suffix" set-apart < /dev/null > alone 2> err
  [[ $(tr -d '\r' < alone) == "not set apart" ]] || fail "the test command alone: $(cat alone err)"
  run log.txt "$tc" set-apart
  [[ $status == 0 ]] || fail "status $status: $(cat err)"
  same_file log.txt 'set apart\n'
  ;;
handle_list)
  # The command inherits only its standard handles (the explicit handle
  # list), not every inheritable handle that pipmark holds: here one that
  # pipmark's own starter handed it, open on held.txt.
  ((windows)) || { echo "SKIPPED: POSIX passes its caller's descriptors on, as env does"; exit 77; }
  echo held > held.txt
  held=$(name_of "$work/held.txt")
  holding=("${@:4}" "$work/test_command.exe" spawn-holding "$held")
  # Without pipmark the command holds it: the starter's handle is inherited.
  got=$(timeout -s KILL 60 "${holding[@]}" "$tc" holds "$held" < /dev/null 2> err)
  [[ ${got%$'\r'} == "holds FILE" ]] || fail "the command alone: [$got] $(cat err)"
  timeout -s KILL 60 "${holding[@]}" "$(name_of "$(realpath "$2")")" log.txt -- "$tc" holds "$held" \
    < /dev/null > out 2> err
  status=$?
  [[ $status == 0 ]] || fail "status $status: $(cat err)"
  same_file log.txt 'holds no FILE\n'
  ;;
stalled_log)
  # A FIFO as the log whose reader reads nothing, and a command that ignores
  # the stop: the log write gives up 2 seconds after the stop (125, the log
  # incomplete), and what still runs of the command is named and ended.
  # The command's output (300 kB) fits the pipe, not the FIFO (64 kB): once
  # the command waits, pipmark can only be waiting on the log.
  mkfifo log.fifo
  exec 7<> log.fifo
  timeout -s KILL 60 "${pipmark[@]}" log.fifo -- env --ignore-signal=TERM sh -c \
    'yes | head -c 300000; exec "$0" wait "$1"' "$tc" "$work/go" < /dev/null > out 2> err &
  bounded=$!
  pids+=("$bounded")
  pid=
  wait_for "pid=\$(pgrep -P $bounded) && [[ \$(ps -o stat= -p \$(pgrep -f '$work/test_command wait')) == S* ]]"
  group=$(ps -o pgid= -p "$(pgrep -f "$work/test_command wait")" | tr -d ' ')
  kill -TERM "$pid"
  wait_for "ended $bounded"
  wait "$bounded"
  status=$?
  exec 7<&-
  [[ $status == 125 ]] || fail "status $status, expected 125: $(cat err)"
  grep -qxE 'pipmark: cannot finish log file "log.fifo": a write was still waiting 2 seconds after the stop request; the log is incomplete' err ||
    fail "no incomplete-log line: $(cat err)"
  grep -qxE 'pipmark: cannot wait for command "env": its process group was still running 1 second after the stop request \(.*test_command [0-9]+.*\); ended it with SIGKILL' err ||
    fail "no still-running line: $(cat err)"
  left=$(ps -e -o pgid=,stat=,comm= | awk -v g="$group" '$1 == g && $2 !~ /^Z/ { print $3 }')
  [[ -z $left ]] || fail "still running in the command's group: $left"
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
