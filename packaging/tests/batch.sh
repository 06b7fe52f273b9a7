#!/usr/bin/env bash
# The example procedure update-devices.bat as a technician runs it, under
# Wine's cmd in a namespace pair (trawlnet/tests/netns-lib.sh) with a
# simulated device on each network: 198.51.100.10 and 203.0.113.20. The
# stand-in update command only prints, so "updating" a device sends nothing.
#   named      a list naming network A: A's device updated, B's not
#   typo       a list whose one line is a typo: nothing updated, errorlevel 5
#   unsearched a good line and one trawlnet does not search: errorlevel 5
#              (with a trawlnet that says so on stderr)
#   adapters   /all-adapters: every adapter's network, on purpose
#   stale      an old device list where the procedure once kept it, and the
#              file of its narration then held open by another program: the
#              search runs, the old list is never read
#   temp       TEMP is a file: errorlevel 2 with the reason, no search
#   twice      a second run (another working directory) while one runs:
#              errorlevel 4, nothing updated; after the first one's window
#              is closed (its processes killed) a third run works
#   planted    find/findstr planted in the working directory never run
#   snippet    the user guide's way of keeping the update command's code
#   find       Wine's find.exe, which the checks use, answers as Windows' does
#              for the one form the procedure uses (a stub would pass every
#              check: Wine's findstr.exe is one)
#   finished   an update is done only when its log's last line starts with
#              ">>> Done." (aborted, Done then more, not at the line's start)
#   mutated    the completion check's text changed: a good update fails
#   no-find    find.exe cannot run (errorlevel 9009) or fails (errorlevel 2,
#              a stand-in): errorlevel 6, nothing updated, with a typo list
#              whose line trawlnet does not search
#   comment    comment lines are shown and left out, the run goes on; with
#              a line not searched beside them, it stops (errorlevel 5)
#   labelless  a line with no label before the separator: errorlevel 5
#   elsewhere  run from another folder: the nets.txt beside the batch file;
#              with none there either, the message names both places
#   clicked    started by a double-click (cmd's command line as Explorer's
#              start makes it, played here since Wine's cmd leaves it
#              empty): the result, then a pause; never from a prompt or
#              another batch file
# Needs root for the namespaces; otherwise, or where the programs cannot run,
# it says SKIPPED and exits 77.
# Usage: batch.sh TRAWLNET PIPMARK FAILING-FIND SOURCE DEVSIM RUNNER...
set -uo pipefail
source "$(dirname "$0")/../../cmake/contain.sh"
contain "$@"
trawlnet=$(realpath "$1") pipmark=$(realpath "$2") failing_find=$(realpath "$3") source_dir=$(realpath "$4")
devsim=$(realpath "$5") || { echo "no device simulator at $5 (build it natively first)"; exit 1; }
runner=("${@:6}")

source "$source_dir/trawlnet/tests/netns-lib.sh"
[ ${#runner[@]} -gt 0 ] || skip "no runner for Windows programs given"
[ -f "${runner[0]}" ] && runner[0]=$(realpath "${runner[0]}")
why=$("${runner[@]}" --can-run "$trawlnet") || skip "$why"
require_namespaces
finder_ns=tbf-$$
device_ns=tbd-$$
setup_pair "$finder_ns" "$device_ns"
start_wine "$finder_ns"

# wine_in_ns COMMAND...: a Windows command in the finder namespace, whose
# Wine server makes the sockets and reads the adapter list.
wine_in_ns() { ip netns exec "$finder_ns" timeout -s KILL 120 "${runner[@]}" "$@"; }

# The rows below search the adapter list on purpose: only where Wine's
# adapters are the namespace's, never the machine's.
wine_in_ns ipconfig | tr -d '\r' >"$work/ipconfig.txt"
addresses=$(sed -n 's/.*IPv4 address[ .]*: *//p' "$work/ipconfig.txt" | sort -u | tr '\n' ' ')
for address in $addresses; do
  [[ $address =~ ^(127\.|198\.51\.100\.|203\.0\.113\.) ]] && continue
  echo "FAIL: Wine's adapter list holds $address, not only the namespace's: no row is run"
  cat "$work/ipconfig.txt"
  exit 1
done
[[ " $addresses" == *" 198.51.100.1 "* && " $addresses" == *" 203.0.113.1 "* ]] ||
  { echo "FAIL: Wine's adapter list lacks the namespace's networks: $addresses"; exit 1; }

# The package as unpacked: the programs and the procedure (CR LF lines).
pkg=$work/pkg
mkdir -p "$pkg" "$work/elsewhere"
cp "$trawlnet" "$pkg/trawlnet.exe"
cp "$pipmark" "$pkg/pipmark.exe"
sed 's/\r*$/\r/' "$source_dir/packaging/update-devices.bat" >"$pkg/update-devices.bat"
printf 'LAN A : 198.51.100.1 255.255.255.0\r\n' >"$pkg/a-only.txt"
wine_temp=$(wine_in_ns cmd /c echo %TEMP% | tr -d '\r')
temp=$(wine_in_ns winepath -u "$wine_temp" | tr -d '\r')
[ -d "$temp" ] || { echo "FAIL: Wine's TEMP ($wine_temp) is not a folder here: $temp"; exit 1; }

start_both_sims() {
  start_sim "$1-a" --listen 198.51.100.255 --device 198.51.100.10 --queries 2
  start_sim "$1-b" --listen 203.0.113.255 --device 203.0.113.20 --queries 2
}
# run_batch NAME FOLDER BATCH-FILE [ARGUMENT...]: cmd /c BATCH-FILE in FOLDER;
# errorlevel in $status, output (CR LF turned to LF) in $work/NAME.txt.
run_batch() {
  local name=$1 folder=$2
  shift 2
  (cd "$folder" && wine_in_ns cmd /c "$@" >"$work/$name.out" 2>&1)
  status=$?
  tr -d '\r' <"$work/$name.out" >"$work/$name.txt"
}
has_line() { grep -qxF -- "$2" "$work/$1.txt"; }
expect_line() {  # row, line: the output holds the line
  has_line "$1" "$2" || fail "$1: no line \"$2\""
}
# The devices a run updated, in order.
updated() { sed -n 's/^>>> Updating device \([0-9]*\.[0-9]*\.[0-9]*\.[0-9]*\)\.*$/\1/p' "$work/$1.txt" | tr '\n' ' '; }
expect_updated() {  # row, devices ("" for none)
  expect_eq "$1: devices updated" "$2" "$(updated "$1")"
}

echo "== named: the network named, its device only"
start_both_sims named
run_batch named "$pkg" update-devices.bat a-only.txt
expect_eq "named: errorlevel" 0 "$status"
expect_updated named "198.51.100.10 "
expect_line named "1 device(s) found, 0 failed."
stop_sims

echo "== typo: a list whose one line is a typo updates nothing"
printf 'LAN A:198.51.100.1 255.255.255.0\r\n' >"$pkg/typo.txt"
start_both_sims typo
run_batch typo "$pkg" update-devices.bat typo.txt
expect_eq "typo: errorlevel" 5 "$status"
expect_updated typo ""
expect_line typo 'trawlnet: line 1 of the network list file "typo.txt" is not searched: not in the form LABEL : ADDRESS MASK: "LAN A:198.51.100.1 255.255.255.0"'
expect_line typo 'The network list file "typo.txt" was not searched as written (trawlnet'"'"'s lines above say why): nothing was updated.'
stop_sims

echo "== unsearched: one line of the list is not searched"
printf 'LAN A : 198.51.100.1 255.255.255.0\r\nLAN 2 : 203.0.113.1\r\n' >"$pkg/unsearched.txt"
start_both_sims unsearched-finder
# What this trawlnet says of such a line: without a line about the list file,
# the procedure cannot tell, and the row is not run.
(cd "$pkg" && wine_in_ns ./trawlnet.exe unsearched.txt "$work/unsearched-finder.found" \
  >"$work/unsearched-finder.out" 2>"$work/unsearched-finder.err")
stop_sims
if grep -qF 'the network list file "' "$work/unsearched-finder.err"; then
  start_both_sims unsearched
  run_batch unsearched "$pkg" update-devices.bat unsearched.txt
  expect_eq "unsearched: errorlevel" 5 "$status"
  expect_updated unsearched ""
  grep -q '^trawlnet: line 2 of the network list file "unsearched.txt" is not searched' "$work/unsearched.txt" ||
    fail "unsearched: trawlnet's line about line 2 not shown"
  stop_sims
else
  echo "SKIPPED (row unsearched): this trawlnet says nothing on stderr of a line it does not search"
fi

echo "== adapters: /all-adapters searches every adapter's network on purpose"
start_both_sims adapters
run_batch adapters "$pkg" update-devices.bat /all-adapters
expect_eq "adapters: errorlevel" 0 "$status"
expect_updated adapters "198.51.100.10 203.0.113.20 "
grep -q '^trawlnet: the network list file ".*" names no network; the adapter list is searched instead$' \
  "$work/adapters.txt" || fail "adapters: trawlnet's line on the adapter list not shown"
stop_sims

echo "== stale: an old device list where the procedure once kept it is never read"
rm -rf "$temp/update-devices.txt" "$temp/update-trawlnet.txt"
printf '203.0.113.99 \r\n' >"$temp/update-devices.txt"
# Another program holds the file where the narration once went open for
# writing (pipmark, as its log, until its input ends): cmd cannot redirect to it.
mkfifo "$work/hold"
(cd "$pkg" && wine_in_ns ./pipmark.exe "$wine_temp\\update-trawlnet.txt" <"$work/hold" >/dev/null 2>&1) &
holder=$!
exec 7>"$work/hold"
for _ in $(seq 100); do [ -e "$temp/update-trawlnet.txt" ] && break; sleep 0.1; done
[ -e "$temp/update-trawlnet.txt" ] || fail "stale: pipmark did not make update-trawlnet.txt"
start_both_sims stale
run_batch stale "$pkg" update-devices.bat a-only.txt
expect_eq "stale: errorlevel" 0 "$status"
expect_updated stale "198.51.100.10 "
stop_sims
exec 7>&-
wait "$holder"
rm -rf "$temp/update-devices.txt" "$temp/update-trawlnet.txt"

echo "== temp: TEMP is a file, so no file of the run can be made"
: >"$work/not-a-folder.txt"
start_both_sims temp
# cmd /c set TEMP=... & update-devices.bat: the batch file's errorlevel is cmd's.
run_batch temp "$pkg" set "TEMP=$(wine_in_ns winepath -w "$work/not-a-folder.txt" | tr -d '\r')" '&' \
  update-devices.bat a-only.txt
expect_eq "temp: errorlevel" 2 "$status"
expect_updated temp ""
grep -q 'not-a-folder\.txt.*: nothing was updated\.$' "$work/temp.txt" || fail "temp: no reason that names TEMP"
grep -q 'No device found' "$work/temp.txt" && fail "temp: reported as no device found"
stop_sims

echo "== twice: a second run while one runs stops at once"
# The first run's update command (the part the guide says to replace) waits
# until the test lets it go: a minute at most.
awk 'skip && /^exit \/b 0\r?$/ { skip = 0; next }
     /^:update_device\r?$/ { print; skip = 1
       printf "echo ^>^>^> Updating device %%1\r\nset /a WAITED=0\r\n:wait_go\r\n"
       printf "if exist \"%%~dp0go\" goto go\r\nset /a WAITED+=1\r\nif %%WAITED%% geq 60 goto go\r\n"
       printf "\"%%SystemRoot%%\\System32\\ping.exe\" -n 2 127.0.0.1 >nul\r\ngoto wait_go\r\n:go\r\n"
       printf "echo ^>^>^> Done.\r\nexit /b 0\r\n"; next }
     skip { next } { print }' "$pkg/update-devices.bat" >"$pkg/slow-update.bat"
grep -q ':wait_go' "$pkg/slow-update.bat" || fail "twice: no :update_device in update-devices.bat to replace"
rm -f "$pkg/go"
start_both_sims twice
# Its own session, so that closing its "window" ends every process of it.
(cd "$pkg" && exec setsid ip netns exec "$finder_ns" timeout -s KILL 120 "${runner[@]}" cmd /c slow-update.bat \
  a-only.txt >"$work/first.out" 2>&1) &
first=$!
sleep 0.2
first_group=$(ps -o pgid= -p "$first" 2>/dev/null | tr -d ' ')
# The procedure's own line before a device's update: the lock is held by then.
for _ in $(seq 300); do grep -q '^Updating ' "$work/first.out" && break; sleep 0.1; done
grep -q '^Updating ' "$work/first.out" || fail "twice: the first run did not reach its update"
bat=$(wine_in_ns winepath -w "$pkg/update-devices.bat" | tr -d '\r')
run_batch second "$work/elsewhere" "$bat" "$(wine_in_ns winepath -w "$pkg/a-only.txt" | tr -d '\r')"
expect_eq "twice: second run's errorlevel" 4 "$status"
expect_updated second ""
grep -q '^update-devices.bat is already running (its lock file ".*update-devices.lock" is in use): this run stops and updates nothing\.$' \
  "$work/second.txt" || fail "twice: the second run does not say that the first one runs"
grep -q 'No device found' "$work/second.txt" && fail "twice: the second run reported no device found"
# The first run's window is closed: all its processes end at once.
if [ -n "$first_group" ] && [ "$first_group" != "$(ps -o pgid= -p $$ | tr -d ' ')" ]; then
  kill -KILL -- -"$first_group" 2>/dev/null
else
  fail "twice: the first run has no process group of its own to end"
fi
wait "$first" 2>/dev/null
stop_sims
start_both_sims third
run_batch third "$work/elsewhere" "$bat" "$(wine_in_ns winepath -w "$pkg/a-only.txt" | tr -d '\r')"
expect_eq "twice: errorlevel of a run after the first one's window was closed" 0 "$status"
expect_updated third "198.51.100.10 "
stop_sims
touch "$pkg/go"

echo "== planted: find and findstr in the working directory are not the system's"
for command in find findstr; do
  printf '@echo planted %s ran>"%%~dp0planted-%s.marker"\r\n' "$command" "$command" >"$pkg/$command.bat"
done
start_both_sims planted
run_batch planted "$pkg" update-devices.bat a-only.txt
expect_eq "planted: errorlevel" 0 "$status"
expect_updated planted "198.51.100.10 "
for command in find findstr; do
  [ -e "$pkg/planted-$command.marker" ] && fail "planted: the $command.bat in the working directory ran"
  rm -f "$pkg/$command.bat"
done
stop_sims

echo "== snippet: the user guide's way of keeping the update command's own errorlevel"
# The indented block of the guide that pipes into pipmark, its update command
# replaced by a stand-in.
awk '/^      / || (/^$/ && block != "") { block = block $0 "\n"; next }
     { if (block ~ /pipmark\.exe/) { printf "%s", block; found = 1; exit } block = "" }
     END { if (!found && block ~ /pipmark\.exe/) printf "%s", block }' \
  "$source_dir/packaging/update-devices.txt" | sed 's/^      //' >"$work/snippet.txt"
grep -q 'update-tool\.exe --all' "$work/snippet.txt" || fail "snippet: no update-tool.exe --all in the guide's snippet"
# snippet NAME STAND-IN: the snippet as a batch file in the package's folder.
snippet() {
  { printf '@echo off\n'; sed "s/update-tool\.exe --all/$2/" "$work/snippet.txt"; } | sed 's/$/\r/' >"$pkg/$1.bat"
}
snippet snippet-fails 'echo progress \& cmd \/c exit 5'
printf '0\r\n' >"$temp/update-rc.txt"
run_batch snippet-fails "$pkg" snippet-fails.bat
expect_line snippet-fails "The update failed, errorlevel 5."
# An update that ends before writing its code, after a run that wrote 0.
snippet snippet-dies 'echo progress \& exit \/b 3'
printf '0\r\n' >"$temp/update-rc.txt"
run_batch snippet-dies "$pkg" snippet-dies.bat
grep -q '^The update' "$work/snippet-dies.txt" || fail "snippet: an update that left no code passed for one that worked"
grep -q 'errorlevel 0' "$work/snippet-dies.txt" && fail "snippet: the code of an earlier run was read"

windows_path() { wine_in_ns winepath -w "$1" | tr -d '\r'; }

echo "== find: Wine's find.exe answers as Windows' for the form the procedure uses"
# find "STRING" FILE: errorlevel 0 and the line when a line holds STRING (a
# doubled quote is one quote), 1 when none does; the case counts.
printf 'trawlnet: the network list file "x.txt" names no network\r\nother line\r\n' >"$pkg/find-input.txt"
find_case() {  # expected-errorlevel, expected-line-or-empty, STRING
  # In a batch file: Wine would escape the quotes of a command line argument.
  printf '@"%%SystemRoot%%\\System32\\find.exe" %s find-input.txt\r\n@exit /b %%errorlevel%%\r\n' "$3" \
    >"$pkg/find-case.bat"
  (cd "$pkg" && wine_in_ns cmd /c find-case.bat >"$work/find.out" 2>&1)
  local rc=$?
  expect_eq "find: errorlevel for $3" "$1" "$rc"
  if [ -n "$2" ]; then grep -qxF "$2" <(tr -d '\r' <"$work/find.out") || fail "find: no line \"$2\" for $3"; fi
}
find_case 0 'trawlnet: the network list file "x.txt" names no network' '"the network list file """'
find_case 1 '' '"the network list file ""y"'
find_case 1 '' '"THE NETWORK LIST FILE"'
find_case 0 'other line' '"other line"'

# with_update NAME LINE...: the procedure with the stand-in update command's
# lines (cmd's echo commands) replaced by LINE...
with_update() {
  local name=$1
  shift
  awk -v lines="$(printf '%s\r\n' "$@")" '
    skip && /^exit \/b 0\r?$/ { skip = 0; print; next }
    /^:update_device\r?$/ { print; printf "%s\n", lines; skip = 1; next }
    skip { next } { print }' "$pkg/update-devices.bat" >"$pkg/$name.bat"
  grep -qF "$1" "$pkg/$name.bat" || fail "$name: no :update_device in update-devices.bat to replace"
}

echo "== finished: an update is done only when its log ends with >>> Done."
# name, expected errorlevel, the update command's lines.
finished_case() {
  local name=$1 want=$2
  shift 2
  with_update "$name" "$@"
  start_both_sims "$name"
  run_batch "$name" "$pkg" "$name.bat" a-only.txt
  stop_sims
  expect_eq "finished ($name): errorlevel" "$want" "$status"
  expect_updated "$name" "198.51.100.10 "
  if [ "$want" = 1 ]; then
    grep -q '^198\.51\.100\.10: the update did not finish' "$work/$name.txt" ||
      fail "finished ($name): no line naming the device whose update did not finish"
    expect_line "$name" "1 device(s) found, 1 failed."
  else
    expect_line "$name" "1 device(s) found, 0 failed."
  fi
}
finished_case aborted 1 'echo ^>^>^> Updating device %1' 'echo ^>^>^> Aborted'
finished_case done-then-aborted 1 'echo ^>^>^> Updating device %1' 'echo ^>^>^> Done.' 'echo ^>^>^> Aborted'
finished_case done-then-semicolon 1 'echo ^>^>^> Updating device %1' 'echo ^>^>^> Done.' 'echo ;rolled back'
finished_case done-then-hash 1 'echo ^>^>^> Updating device %1' 'echo ^>^>^> Done.' 'echo # rolled back'
finished_case done-inside 1 'echo ^>^>^> Updating device %1' 'echo not ^>^>^> Done.'
finished_case done-with-more 0 'echo ^>^>^> Updating device %1' 'echo ^>^>^> Done. Firmware 2.1 is running.'

echo "== mutated: the completion check's text changed, a good update fails"
# The check's text, as it is written in the procedure: it must then fail.
sed -E 's/(LOG_LAST_[AB]=|\/c:")>>> Done\./\1>>> Never./' "$pkg/update-devices.bat" >"$pkg/mutated.bat"
cmp -s "$pkg/update-devices.bat" "$pkg/mutated.bat" && fail "mutated: no completion check found to change"
start_both_sims mutated
run_batch mutated "$pkg" mutated.bat a-only.txt
stop_sims
expect_eq "mutated: errorlevel" 1 "$status"

echo "== no-find: find.exe cannot run, or fails: nothing is updated"
mkdir -p "$work/no-find-root/System32" "$work/failing-find-root/System32"
cp "$failing_find" "$work/failing-find-root/System32/find.exe"
for root in no-find-root failing-find-root; do
  start_both_sims "$root"
  # trawlnet does not search the typo list's line and says so (status 2):
  # only the check of its messages stops the updates.
  # "X& " rather than "X &": the blank would be part of the value.
  run_batch "$root" "$pkg" set "SystemRoot=$(windows_path "$work/$root")&" update-devices.bat typo.txt
  stop_sims
  expect_eq "no-find ($root): errorlevel" 6 "$status"
  expect_updated "$root" ""
  grep -q "^Cannot check trawlnet's messages: \".*find\.exe\" could not run or failed, errorlevel [0-9-]*\. Nothing was updated\.$" \
    "$work/$root.txt" || fail "no-find ($root): no line saying that find.exe could not run or failed"
done

echo "== comment: comment lines are left out, shown, and the run goes on"
printf '# LAN B : 203.0.113.1 255.255.255.0\r\nLAN A : 198.51.100.1 255.255.255.0\r\n; LAN B : 203.0.113.1 255.255.255.0\r\n' \
  >"$pkg/comment.txt"
start_both_sims comment
run_batch comment "$pkg" update-devices.bat comment.txt
stop_sims
expect_eq "comment: errorlevel" 0 "$status"
expect_updated comment "198.51.100.10 "
expect_line comment 'trawlnet: line 1 of the network list file "comment.txt" is a comment, not searched: "# LAN B : 203.0.113.1 255.255.255.0"'
expect_line comment 'trawlnet: line 3 of the network list file "comment.txt" is a comment, not searched: "; LAN B : 203.0.113.1 255.255.255.0"'
# A comment line does not hide a line that is not searched.
printf '# LAN B : 203.0.113.1 255.255.255.0\r\nLAN A : 198.51.100.1 255.255.255.0\r\nLAN 2 : 203.0.113.1\r\n' \
  >"$pkg/comment-and-unsearched.txt"
start_both_sims comment-and-unsearched
run_batch comment-and-unsearched "$pkg" update-devices.bat comment-and-unsearched.txt
stop_sims
expect_eq "comment: errorlevel with a line not searched beside the comment" 5 "$status"
expect_updated comment-and-unsearched ""

echo "== labelless: a line without a label is not searched, and nothing is updated"
printf 'LAN A : 198.51.100.1 255.255.255.0\r\n : 203.0.113.1 255.255.255.0\r\n' >"$pkg/labelless.txt"
start_both_sims labelless
run_batch labelless "$pkg" update-devices.bat labelless.txt
stop_sims
expect_eq "labelless: errorlevel" 5 "$status"
expect_updated labelless ""
expect_line labelless 'trawlnet: line 2 of the network list file "labelless.txt" is not searched: it has no label: " : 203.0.113.1 255.255.255.0"'

echo "== elsewhere: run from another folder, the nets.txt beside the batch file"
cp "$pkg/a-only.txt" "$pkg/nets.txt"
bat=$(windows_path "$pkg/update-devices.bat")
start_both_sims elsewhere
run_batch elsewhere "$work/elsewhere" "$bat"
stop_sims
expect_eq "elsewhere: errorlevel" 0 "$status"
expect_updated elsewhere "198.51.100.10 "
expect_line elsewhere "Searching the networks of \"$(windows_path "$pkg/nets.txt")\" for devices..."
# No nets.txt in either place: both are named, nothing is searched.
mkdir -p "$work/bare" "$work/bare-cwd"
cp "$pkg/update-devices.bat" "$pkg/trawlnet.exe" "$pkg/pipmark.exe" "$work/bare/"
run_batch nowhere "$work/bare-cwd" "$(windows_path "$work/bare/update-devices.bat")"
expect_eq "elsewhere: errorlevel without any nets.txt" 2 "$status"
expect_updated nowhere ""
grep -qF "\"$(windows_path "$work/bare-cwd")\"" "$work/nowhere.txt" &&
  grep -qF "\"$(windows_path "$work/bare/nets.txt")\"" "$work/nowhere.txt" ||
  fail "elsewhere: without any nets.txt, the message does not name both places it looked"

echo "== clicked: a double-click waits for a key after the result; a prompt never does"
# What Windows' cmd shows as %cmdcmdline% when Explorer starts a batch file
# (its association runs "%1" %*), played by the variable of that name, which
# Wine's cmd leaves to the environment.
clicked() {  # name, cmdcmdline, folder, batch file
  (cd "$3" && printf '\r\n' | cmdcmdline=$2 ip netns exec "$finder_ns" timeout -s KILL 120 "${runner[@]}" \
    cmd /c "$4" >"$work/$1.out" 2>&1)
  status=$?
  tr -d '\r' <"$work/$1.out" >"$work/$1.txt"
}
start_both_sims clicked
clicked clicked "C:\\windows\\system32\\cmd.exe /c \"\"$bat\" \"" "$pkg" "$bat"
stop_sims
expect_eq "clicked: errorlevel" 0 "$status"
expect_updated clicked "198.51.100.10 "
expect_line clicked "update-devices.bat has ended with errorlevel 0 (USER-GUIDE.txt, \"Reading the result\")."
grep -A3 -F 'has ended with errorlevel 0' "$work/clicked.txt" | grep -qi 'press any key' ||
  fail "clicked: no pause after the result"
# From a prompt (cmd's own command line), a script (cmd /c with the path) or
# another batch file that was double-clicked: no pause.
other=$(windows_path "$pkg/other.bat")
for started in '"C:\windows\system32\cmd.exe"' "cmd /c \"$bat\"" "C:\\windows\\system32\\cmd.exe /c \"\"$other\" \""; do
  start_both_sims prompt
  clicked prompt "$started" "$pkg" "$bat"
  stop_sims
  expect_eq "clicked: errorlevel when started as $started" 0 "$status"
  grep -qi 'press any key\|has ended with errorlevel' "$work/prompt.txt" && fail "clicked: a pause when started as $started"
done
rm -f "$pkg/nets.txt"

finish
