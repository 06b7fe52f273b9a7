#!/usr/bin/env bash
# The example procedure update-devices.bat as a technician runs it, under
# Wine's cmd in a namespace pair (trawlnet/tests/netns-lib.sh) with a
# simulated device on each network: 198.51.100.10 (LAN A) and 203.0.113.20
# (LAN B). Each row runs a copy of the package whose update-one.bat has its
# marked lines replaced as the user guide says (a command that only prints,
# so "updating" a device sends nothing), or the shipped stand-in.
#   named      a list naming LAN A: its device updated, B's not
#   lossy      LAN A's device misses the first query: the procedure's
#              --tries 3 finds it, and it is updated once
#   stand-in   update-one.bat as shipped: errorlevel 7 at the first device,
#              the second not run, no summary of updated devices
#   outside    replies on LAN A from 203.0.113.20, 10.9.9.9 and 198.51.100.0
#              (trawlnet's status 2): errorlevel 5, no device updated
#   lists      lines trawlnet does not search (a typo, one whose text holds
#              trawlnet's words for a comment, one without a label):
#              errorlevel 5, nothing updated; comment lines left out; every
#              network commented out: nothing searched, errorlevel 3; no
#              network named at all: trawlnet searches every adapter with
#              status 0, and the procedure updates what it finds (the guide
#              says so: only the status decides); LAN B named with its
#              link down: errorlevel 5, nothing updated
#   statuses   the update command's errorlevel decides: ">>> Done." then 1
#              fails, 0 without it succeeds, 7007 from a later device fails,
#              a question gets no keyboard and does not wait, a missing
#              update-one.bat fails each device (pipmark's 127)
#   adapters   /all-adapters: every adapter's network, on purpose
#   stale      files where an older procedure kept its device list and
#              narration, one held open by another program: never read
#   temp       TEMP holding ( ) ! ^ & and blanks: the run's folder and lock
#              in it, the device updated (a % only by batch-text.sh: Wine's
#              cmd drops it from a value); TEMP a file: errorlevel 2
#   twice      a second run (another working folder) while one runs:
#              errorlevel 4, nothing updated; after the first one's window
#              is closed (its processes killed) a third run works
#   elsewhere  run from another folder that holds trawlnet, pipmark and
#              update-one batch files: the nets.txt beside the procedure,
#              its own programs; with no nets.txt anywhere, both places named
#   clicked    started by a double-click, or with a list dropped on it
#              (cmd's command line as Explorer's start makes it, played
#              here since Wine's cmd leaves it empty): the result, then a
#              pause; never from a prompt, a script or another batch file
#   two-networks one device on the networks of two list lines (two
#              addresses of this PC on LAN A): listed twice, updated once
#   examples   each Windows example of the README, the user guide's chapter
#              and the manual pages as written, and read by batch-text.sh
#              (the README's and the guide's): the README's procedure
#              updates each device found and stops on a failed search or
#              update; the guide's update command with the maker's tool
#              (update-tool.cc), failing with its reason as a heading; the
#              pages' lines after a search, a pipe and a run
#   non-english the guide's update command for a folder with a letter beyond
#              ASCII, update-one.bat saved as UTF-8 (Notepad's default): the
#              tool under "C:\Program Files\Hersteller ü" updates each
#              device; the same folder written as is fails each device
#              with the tool's not-found errorlevel shown as a heading
# Needs root for the namespaces; otherwise, or where the programs cannot run,
# it says SKIPPED and exits 77.
# Usage: batch.sh TRAWLNET PIPMARK SOURCE DEVSIM UPDATE-TOOL RUNNER...
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
contain "$@"
trawlnet=$(realpath "$1") pipmark=$(realpath "$2") source_dir=$(realpath "$3")
devsim=$(realpath "$4") || { echo "no device simulator at $4 (build it natively first)"; exit 1; }
update_tool=$(realpath "$5") || { echo "no update tool at $5"; exit 1; }
runner=("${@:6}")
need_program "$trawlnet" "$pipmark" "$devsim" "$update_tool"
need_dir "$source_dir"
[ ${#runner[@]} -eq 0 ] || need_program "${runner[0]}"

source "$source_dir/trawlnet/tests/netns-lib.sh" || exit 1
[ ${#runner[@]} -gt 0 ] || skip "no runner for Windows programs given"
[ -f "${runner[0]}" ] && runner[0]=$(realpath "${runner[0]}")
why=$("${runner[@]}" --can-run "$trawlnet") || skip "$why"
require_namespaces
finder_ns=tbf-$$
device_ns=tbd-$$
setup_pair "$finder_ns" "$device_ns"
start_wine "$finder_ns"

windows_path() { wine_in_ns winepath -w "$1" | tr -d '\r'; }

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

# package FOLDER [LINE...]: the package as unpacked into FOLDER (CR LF
# lines), update-one.bat's lines between its marks replaced by LINE...
# (cmd's commands; %1 is the address) when any are given.
package() {
  local folder=$1
  shift
  mkdir -p "$folder"
  cp "$trawlnet" "$folder/trawlnet.exe"
  cp "$pipmark" "$folder/pipmark.exe"
  sed 's/\r*$/\r/' "$source_dir/packaging/update-devices.bat" >"$folder/update-devices.bat"
  sed 's/\r*$/\r/' "$source_dir/packaging/update-one.bat" >"$folder/update-one.bat"
  [ $# -eq 0 ] && return
  awk -v lines="$(printf '%s\r\n' "$@")" '
    /replace the lines from here/ { print; printf "%s\n", lines; skip = 1; next }
    skip && /to here/ { skip = 0 }
    skip { next } { print }' "$source_dir/packaging/update-one.bat" | sed 's/\r*$/\r/' >"$folder/update-one.bat"
  grep -qF "$1" "$folder/update-one.bat" || fail "$folder: no marked lines in update-one.bat to replace"
}
# An update command that works: a heading, a line shown as a dot, the end.
works=('echo ^>^>^> Updating device %1' 'echo Connecting to %1 port 30718' 'echo ^>^>^> Done.' 'exit /b 0')
pkg=$work/pkg
package "$pkg" "${works[@]}"
printf 'LAN A : 198.51.100.1 255.255.255.0\r\n' >"$pkg/a-only.txt"
printf 'LAN A : 198.51.100.1 255.255.255.0\r\nLAN B : 203.0.113.1 255.255.255.0\r\n' >"$pkg/both.txt"
wine_temp=$(wine_in_ns cmd /c echo %TEMP% | tr -d '\r')
temp=$(wine_in_ns winepath -u "$wine_temp" | tr -d '\r')
[ -d "$temp" ] || { echo "FAIL: Wine's TEMP ($wine_temp) is not a folder here: $temp"; exit 1; }

# LAN A's simulator ends after its queries: ${a_queries:-2}, more for a run
# that searches LAN A from more than one address (three queries each).
start_both_sims() {
  start_sim "$1-a" --listen 198.51.100.255 --device 198.51.100.10 --queries "${a_queries:-2}"
  start_sim "$1-b" --listen 203.0.113.255 --device 203.0.113.20 --queries 2
}
# run_batch NAME FOLDER BATCH-FILE [ARGUMENT...]: cmd /c BATCH-FILE in FOLDER,
# with the simulators of both networks; errorlevel in $status, output (CR LF
# turned to LF) in $work/NAME.txt.
run_batch() {
  local name=$1 folder=$2
  shift 2
  start_both_sims "$name"
  (cd "$folder" && wine_in_ns cmd /c "$@" >"$work/$name.out" 2>&1 </dev/null)
  status=$?
  stop_sims
  tr -d '\r' <"$work/$name.out" >"$work/$name.txt"
}
has_line() { grep -qxF -- "$2" "$work/$1.txt"; }
expect_line() {  # row, line: the output holds the line
  has_line "$1" "$2" || fail "$1: no line \"$2\""
}
# The procedure's line for a failed update, which points at the update's
# own lines and its log in the row's run folder.
expect_failed() {  # row, address, errorlevel
  local folder
  folder=$(sed -n 's/^This run'"'"'s files: "\(.*\)"$/\1/p' "$work/$1.txt")
  expect_line "$1" "$2: the update failed with errorlevel $3: its reason is on the lines above that start with \">>>\" (all of its lines: \"$folder\\$2.log\")."
}
# The devices whose update command ran, in order: the heading it prints.
updated() { sed -n 's/^>>> Updating device \([0-9]*\.[0-9]*\.[0-9]*\.[0-9]*\)\.*$/\1/p' "$work/$1.txt" | tr '\n' ' '; }
expect_updated() {  # row, devices ("" for none)
  expect_eq "$1: devices updated" "$2" "$(updated "$1")"
}

echo "== named: the network named, its device only"
run_batch named "$pkg" update-devices.bat a-only.txt
expect_eq "named: errorlevel" 0 "$status"
expect_updated named "198.51.100.10 "
expect_line named "1 device(s) found, 0 failed."

echo "== lossy: a device that misses the first query is found by a repeat and updated once"
start_sim lossy-a --listen 198.51.100.255 --device 198.51.100.10 --queries 3 --miss 1
(cd "$pkg" && wine_in_ns cmd /c update-devices.bat a-only.txt >"$work/lossy.out" 2>&1 </dev/null)
status=$?
stop_sims
tr -d '\r' <"$work/lossy.out" >"$work/lossy.txt"
grep -q '^devsim: lost: query 1 missed by 1 device(s)' "$work/lossy-a.log" ||
  fail "lossy: the device did not miss the first query: $(cat "$work/lossy-a.log")"
expect_eq "lossy: queries the device heard" 3 "$(grep -c '^devsim: query from ' "$work/lossy-a.log")"
expect_eq "lossy: errorlevel" 0 "$status"
expect_updated lossy "198.51.100.10 "
expect_line lossy "1 device(s) found, 0 failed."

echo "== stand-in: update-one.bat as shipped updates nothing, and the run says so"
package "$work/shipped"
cp "$pkg/both.txt" "$work/shipped/"
run_batch stand-in "$work/shipped" update-devices.bat both.txt
expect_eq "stand-in: errorlevel" 7 "$status"
expect_eq "stand-in: devices whose update ran" 1 "$(grep -c '^Updating ' "$work/stand-in.txt")"
grep -q '^>>> update-one.bat is the example'"'"'s stand-in: it did not update "198.51.100.10"\.' \
  "$work/stand-in.txt" || fail "stand-in: the stand-in's own line not shown"
expect_line stand-in "update-one.bat is still the example's stand-in (errorlevel 7007): nothing was updated. Put the real update command into it first (USER-GUIDE.txt, \"The update command\")."
grep -q 'device(s) found' "$work/stand-in.txt" && fail "stand-in: a summary of devices found and failed"

echo "== outside: replies from where a device cannot be reached stop the run"
# On LAN A's link one device answers from 198.51.100.10 and from 203.0.113.20
# (LAN B, left out of the list), 10.9.9.9 (behind a gateway) and 198.51.100.0
# (the network's own address); the finder's namespace takes datagrams from any
# source on fa.
ip -n "$device_ns" addr add 198.51.100.0/24 dev da || fail "outside: 198.51.100.0 on da"
ip -n "$device_ns" addr add 10.9.9.9/32 dev da || fail "outside: 10.9.9.9 on da"
ip netns exec "$finder_ns" sysctl -qw net.ipv4.conf.all.rp_filter=0 net.ipv4.conf.fa.rp_filter=0
start_sim outside --listen 198.51.100.255 --device 198.51.100.10 --device 203.0.113.20 --device 10.9.9.9 \
  --device 198.51.100.0 --queries 2
(cd "$pkg" && wine_in_ns cmd /c update-devices.bat a-only.txt >"$work/outside.out" 2>&1 </dev/null)
status=$?
stop_sims
tr -d '\r' <"$work/outside.out" >"$work/outside.txt"
ip -n "$device_ns" addr del 198.51.100.0/24 dev da
ip -n "$device_ns" addr del 10.9.9.9/32 dev da
expect_eq "outside: errorlevel" 5 "$status"
expect_updated outside ""
for source in 203.0.113.20 10.9.9.9 198.51.100.0; do
  grep -q "^trawlnet: the reply from $source on network 198\.51\.100\.1 (mask 255\.255\.255\.0) is not listed" \
    "$work/outside.txt" || fail "outside: trawlnet's line on $source not shown"
done
expect_line outside "The search did not go as the list names it (trawlnet's errorlevel 2): its lines above say which line was not searched, or which device answered from where it cannot be reached. Nothing was updated."

echo "== lists: lines not searched stop the run; comments are left out"
a='LAN A : 198.51.100.1 255.255.255.0'
# name | errorlevel | devices updated | the list's lines (\n between them)
lists=(
  "typo|5||$a\\nLAN 2: 203.0.113.1 255.255.255.0"
  "typo-like-comment|5||$a\\nLAN 2: 203.0.113.1 255.255.255.0 is a comment, not searched: \""
  "typo-alone|5||LAN A:198.51.100.1 255.255.255.0"
  "labelless|5||$a\\n : 203.0.113.1 255.255.255.0"
  "comment|0|198.51.100.10 |# LAN B : 203.0.113.1 255.255.255.0\\n$a\\n; LAN B : 203.0.113.1 255.255.255.0"
  "all-commented|3||# $a\\n; LAN B : 203.0.113.1 255.255.255.0"
  "no-network|0|198.51.100.10 203.0.113.20 |# networks to search"
  "down|5||$a\\nLAN B : 203.0.113.1 255.255.255.0"
)
for entry in "${lists[@]}"; do
  IFS='|' read -r name want devices body <<<"$entry"
  printf '%b\r\n' "${body//\\n/\\r\\n}" >"$pkg/$name.txt"
  # LAN B's link down: its query is not sent, and nothing is updated.
  [ "$name" = down ] && ip -n "$finder_ns" link set fb down
  run_batch "$name" "$pkg" update-devices.bat "$name.txt"
  if [ "$name" = down ]; then
    ip -n "$finder_ns" link set fb up
    for _ in $(seq 100); do ip -n "$finder_ns" link show fb | grep -q LOWER_UP && break; sleep 0.1; done
  fi
  expect_eq "lists ($name): errorlevel" "$want" "$status"
  expect_updated "$name" "$devices"
done
grep -q '^trawlnet: line 2 of the network list file "typo-like-comment.txt" is not searched: ' \
  "$work/typo-like-comment.txt" || fail "lists (typo-like-comment): trawlnet's line not shown"
expect_line comment 'trawlnet: line 1 of the network list file "comment.txt" is a comment, not searched: "# LAN B : 203.0.113.1 255.255.255.0"'
expect_line all-commented 'trawlnet: the network list file "all-commented.txt" names no network that can be searched; no network is searched'
expect_line all-commented 'No device found (USER-GUIDE.txt, "When no device is found"): nothing was updated.'
expect_line no-network 'trawlnet: the network list file "no-network.txt" names no network; the adapter list is searched instead'
expect_line down 'trawlnet: cannot send the query to 203.0.113.255 from 203.0.113.1: its adapter has no link; the network is not searched'

echo "== statuses: the update command's errorlevel alone decides"
# name | errorlevel | the summary line | update-one.bat's lines (\n between them)
statuses=(
  'done-then-fails|1|2 device(s) found, 2 failed.|echo ^>^>^> Updating device %1\necho ^>^>^> Done.\nexit /b 1'
  'quiet-success|0|2 device(s) found, 0 failed.|echo ^>^>^> Updating device %1\nexit /b 0'
  'stand-in-later|1|2 device(s) found, 1 failed.|echo ^>^>^> Updating device %1\nif "%1"=="203.0.113.20" exit /b 7007\nexit /b 0'
  'question|1|2 device(s) found, 2 failed.|echo ^>^>^> Updating device %1\nset /p "ANSWER=Update it (y/n)? "\nif /i "%ANSWER%"=="y" exit /b 0\nexit /b 1'
)
# The console stays open without a key pressed: a question read from it
# would wait (until the row's 120 s), one read from NUL ends at once.
mkfifo "$work/keyboard"
exec 8<>"$work/keyboard"
for entry in "${statuses[@]}"; do
  IFS='|' read -r name want summary body <<<"$entry"
  mapfile -t lines < <(printf '%b\n' "$body")
  package "$work/$name" "${lines[@]}"
  cp "$pkg/both.txt" "$work/$name/"
  start_both_sims "$name"
  (cd "$work/$name" && wine_in_ns cmd /c update-devices.bat both.txt >"$work/$name.out" 2>&1 <&8)
  status=$?
  stop_sims
  tr -d '\r' <"$work/$name.out" >"$work/$name.txt"
  expect_eq "statuses ($name): errorlevel" "$want" "$status"
  expect_updated "$name" "198.51.100.10 203.0.113.20 "
  expect_line "$name" "$summary"
done
exec 8>&-
expect_failed done-then-fails 198.51.100.10 1
expect_failed stand-in-later 203.0.113.20 7007
package "$work/missing"
rm "$work/missing/update-one.bat"
cp "$pkg/both.txt" "$work/missing/"
run_batch missing "$work/missing" update-devices.bat both.txt
expect_eq "statuses (missing): errorlevel" 1 "$status"
expect_line missing "2 device(s) found, 2 failed."
expect_failed missing 198.51.100.10 127

echo "== adapters: /all-adapters searches every adapter's network on purpose"
run_batch adapters "$pkg" update-devices.bat /all-adapters
expect_eq "adapters: errorlevel" 0 "$status"
expect_updated adapters "198.51.100.10 203.0.113.20 "
expect_line adapters 'trawlnet: the network list file "NUL" names no network; the adapter list is searched instead'

echo "== stale: where an older procedure kept its files, nothing is read"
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
run_batch stale "$pkg" update-devices.bat a-only.txt
expect_eq "stale: errorlevel" 0 "$status"
expect_updated stale "198.51.100.10 "
exec 7>&-
wait "$holder"
rm -rf "$temp/update-devices.txt" "$temp/update-trawlnet.txt"

echo "== temp: a TEMP that cmd would act on, and a TEMP that is a file"
# What cmd acts on in a path: ( ) in a block, ! in delayed expansion, ^ and &
# outside quotes, blanks between words; a user folder may hold any of them.
# Not %: Wine's cmd drops a % of an expanded value, which Windows' cmd keeps
# (batch-text.sh reads the procedure for where one could act). The wrapper
# sets TEMP and calls the procedure.
special="$work/Tech (Site) ! ^&x"
mkdir -p "$special"
printf '@echo off\r\nset "TEMP=%s"\r\ncall "%%~dp0update-devices.bat" a-only.txt\r\nexit /b %%errorlevel%%\r\n' \
  "$(windows_path "$special")" >"$pkg/special-temp.bat"
run_batch temp-special "$pkg" special-temp.bat
expect_eq "temp: errorlevel with TEMP \"$special\"" 0 "$status"
expect_updated temp-special "198.51.100.10 "
run_folder=$(sed -n 's/^This run'"'"'s files: "\(.*\)"$/\1/p' "$work/temp-special.txt")
[[ $run_folder == "$(windows_path "$special")\\update-devices-"* ]] ||
  fail "temp: the run's folder \"$run_folder\" is not in TEMP"
[ -f "$special/update-devices.lock" ] || fail "temp: no lock file in TEMP"
ls "$special"/update-devices-*/198.51.100.10.log >/dev/null 2>&1 || fail "temp: no device log in the run's folder"
: >"$work/not-a-folder.txt"
# cmd /c set TEMP=... & update-devices.bat: the batch file's errorlevel is cmd's.
run_batch temp-file "$pkg" set "TEMP=$(windows_path "$work/not-a-folder.txt")" '&' update-devices.bat a-only.txt
expect_eq "temp: errorlevel with TEMP a file" 2 "$status"
expect_updated temp-file ""
grep -q 'not-a-folder\.txt.*: nothing was updated\.$' "$work/temp-file.txt" || fail "temp: no reason that names TEMP"

echo "== twice: a second run while one runs stops at once"
# The first run's update command waits until the test lets it go: a minute
# at most.
package "$work/slow" 'echo ^>^>^> Updating device %1' 'set /a WAITED=0' ':wait_go' \
  'if exist "%~dp0go" exit /b 0' 'set /a WAITED+=1' 'if %WAITED% geq 60 exit /b 0' \
  '"%SystemRoot%\System32\ping.exe" -n 2 127.0.0.1 >nul' 'goto wait_go'
cp "$pkg/a-only.txt" "$work/slow/"
start_both_sims twice
# Its own session, so that closing its "window" ends every process of it.
(cd "$work/slow" && exec setsid ip netns exec "$finder_ns" timeout -s KILL 120 "${runner[@]}" cmd /c update-devices.bat \
  a-only.txt >"$work/first.out" 2>&1 </dev/null) &
first=$!
sleep 0.2
first_group=$(ps -o pgid= -p "$first" 2>/dev/null | tr -d ' ')
# The procedure's own line before a device's update: the lock is held by then.
for _ in $(seq 300); do grep -q '^Updating ' "$work/first.out" && break; sleep 0.1; done
grep -q '^Updating ' "$work/first.out" || fail "twice: the first run did not reach its update"
stop_sims
mkdir -p "$work/other-folder"
bat=$(windows_path "$pkg/update-devices.bat")
(cd "$work/other-folder" && wine_in_ns cmd /c "$bat" "$(windows_path "$pkg/a-only.txt")" >"$work/second.out" 2>&1 </dev/null)
status=$?
tr -d '\r' <"$work/second.out" >"$work/second.txt"
expect_eq "twice: second run's errorlevel" 4 "$status"
expect_updated second ""
grep -q '^update-devices.bat is already running (its lock file ".*update-devices.lock" is in use): this run stops and updates nothing\.$' \
  "$work/second.txt" || fail "twice: the second run does not say that the first one runs"
# The first run's window is closed: all its processes end at once.
if [ -n "$first_group" ] && [ "$first_group" != "$(ps -o pgid= -p $$ | tr -d ' ')" ]; then
  kill -KILL -- -"$first_group" 2>/dev/null
else
  fail "twice: the first run has no process group of its own to end"
fi
wait "$first" 2>/dev/null
touch "$work/slow/go"
run_batch third "$work/other-folder" "$bat" "$(windows_path "$pkg/a-only.txt")"
expect_eq "twice: errorlevel of a run after the first one's window was closed" 0 "$status"
expect_updated third "198.51.100.10 "

echo "== elsewhere: from another folder, the nets.txt and programs beside the procedure"
mkdir -p "$work/elsewhere"
for name in trawlnet pipmark update-one; do
  printf '@echo planted %s ran>"%%~dp0planted-%s.marker"\r\n' "$name" "$name" >"$work/elsewhere/$name.bat"
done
cp "$pkg/a-only.txt" "$pkg/nets.txt"
run_batch elsewhere "$work/elsewhere" "$bat"
expect_eq "elsewhere: errorlevel" 0 "$status"
expect_updated elsewhere "198.51.100.10 "
expect_line elsewhere "Searching the networks of \"$(windows_path "$pkg/nets.txt")\" for devices..."
for name in trawlnet pipmark update-one; do
  [ -e "$work/elsewhere/planted-$name.marker" ] && fail "elsewhere: the $name.bat of the working folder ran"
done
rm -f "$pkg/nets.txt"
# No nets.txt in either place: both are named, nothing is searched.
package "$work/bare"
mkdir -p "$work/bare-cwd"
run_batch nowhere "$work/bare-cwd" "$(windows_path "$work/bare/update-devices.bat")"
expect_eq "elsewhere: errorlevel without any nets.txt" 2 "$status"
grep -qF "\"$(windows_path "$work/bare-cwd")\"" "$work/nowhere.txt" &&
  grep -qF "\"$(windows_path "$work/bare/nets.txt")\"" "$work/nowhere.txt" ||
  fail "elsewhere: without any nets.txt, the message does not name both places it looked"

echo "== clicked: from Explorer the result waits for a key; otherwise never"
# What Windows' cmd shows as %cmdcmdline% when Explorer starts a batch file
# (its association runs "%1" %*; a path is quoted when it holds a blank),
# played by the variable of that name, which Wine's cmd leaves to the
# environment. The list named does not exist: trawlnet fails at once
# (errorlevel 2), which is all these rows need.
clicked() {  # name, cmdcmdline, batch file[, list]
  (cd "$work/other-folder" && printf '\r\n' | cmdcmdline=$2 ip netns exec "$finder_ns" timeout -s KILL 120 \
    "${runner[@]}" cmd /c "${@:3}" >"$work/$1.out" 2>&1)
  status=$?
  tr -d '\r' <"$work/$1.out" >"$work/$1.txt"
}
cmd_exe='C:\windows\system32\cmd.exe'
dropped=$(windows_path "$work/other-folder/dropped list.txt")
dropped_plain=$(windows_path "$work/other-folder/dropped.txt")
other=$(windows_path "$pkg/other.bat")
# name | pauses (1) or not (0) | cmdcmdline | the list file given
started=(
  "double-click|1|$cmd_exe /c \"\"$bat\" \"|"
  "dropped|1|$cmd_exe /c \"\"$bat\" \"$dropped\"\"|$dropped"
  "dropped-unquoted|1|$cmd_exe /c \"\"$bat\" $dropped_plain\"|$dropped_plain"
  "prompt|0|\"$cmd_exe\"|$dropped"
  "script|0|cmd /c \"$bat\"|"
  "script-with-list|0|cmd /c \"$bat\" \"$dropped\"|$dropped"
  "other-batch|0|$cmd_exe /c \"\"$other\" \"|"
)
for entry in "${started[@]}"; do
  IFS='|' read -r name pauses line list <<<"$entry"
  if [ -n "$list" ]; then clicked "$name" "$line" "$bat" "$list"; else clicked "$name" "$line" "$bat"; fi
  expect_eq "clicked ($name): errorlevel" 2 "$status"
  [ -n "$list" ] && expect_line "$name" "Searching the networks of \"$list\" for devices..."
  if [ "$pauses" = 1 ]; then
    expect_line "$name" "update-devices.bat has ended with errorlevel 2 (USER-GUIDE.txt, \"Reading the result\")."
    grep -A3 -F 'has ended with errorlevel 2' "$work/$name.txt" | grep -qi 'press any key' ||
      fail "clicked ($name): no pause after the result"
  else
    grep -qi 'press any key\|has ended with errorlevel' "$work/$name.txt" && fail "clicked ($name): a pause"
  fi
done

echo "== two-networks: a device on the networks of two list lines is updated once"
# A second address of this PC on LAN A: its line names the same network.
ip -n "$finder_ns" addr add 198.51.100.2/24 dev fa || fail "two-networks: 198.51.100.2 on fa"
printf 'LAN A : 198.51.100.1 255.255.255.0\r\nLAN A again : 198.51.100.2 255.255.255.0\r\n' >"$pkg/twice.txt"
a_queries=6 run_batch two-networks "$pkg" update-devices.bat twice.txt
ip -n "$finder_ns" addr del 198.51.100.2/24 dev fa
expect_eq "two-networks: errorlevel" 0 "$status"
expect_updated two-networks "198.51.100.10 "
expect_line two-networks "1 device(s) found, 0 failed."
listed=$(sed -n 's/^This run'"'"'s files: "\(.*\)"$/\1/p' "$work/two-networks.txt")
listed=$(wine_in_ns winepath -u "$listed" | tr -d '\r')
expect_eq "two-networks: the device list" "$(printf '198.51.100.10 \n198.51.100.10 ')" "$(tr -d '\r' <"$listed/devices.txt")"

echo "== examples: each Windows example as written"
# indented FILE AFTER N: the Nth block indented by 6 after the line AFTER
# (the guide's examples), its indent taken away.
indented() {
  awk -v after="$2" -v n="$3" '$0 == after { on = 1 } on && /^      [^ ]/ && !inside { inside = 1; count++ }
    inside && !/^      / { inside = 0 } inside && count == n { sub(/^      /, ""); print }' "$1" | sed 's/\r*$/\r/'
}
# The README's batch file, in the package's folder, found.txt and nets.txt in
# its working folder.
awk '/^```bat$/ { on = 1; text = ""; next } on && /^```$/ { on = 0; if (text ~ /^@echo off/) { printf "%s", text; exit } }
     on { text = text $0 "\r\n" }' "$source_dir/README.md" >"$pkg/readme-example.bat"
grep -q 'found.txt' "$pkg/readme-example.bat" || fail "examples: no batch example of the README found"
out=$(bash "$source_dir/packaging/tests/batch-text.sh" "$pkg/readme-example.bat") || fail "examples: the README's batch file:"$'\n'"$out"
cp "$pkg/both.txt" "$pkg/nets.txt"
run_batch readme "$pkg" readme-example.bat
expect_eq "examples (README): errorlevel" 0 "$status"
expect_updated readme "198.51.100.10 203.0.113.20 "
package "$work/readme-fails" 'echo ^>^>^> Updating device %1' 'exit /b 3'
cp "$pkg/readme-example.bat" "$pkg/both.txt" "$work/readme-fails/"
cp "$pkg/both.txt" "$work/readme-fails/nets.txt"
run_batch readme-fails "$work/readme-fails" readme-example.bat
expect_eq "examples (README, updates fail): errorlevel" 1 "$status"
expect_updated readme-fails "198.51.100.10 203.0.113.20 "
expect_line readme-fails "198.51.100.10: the update failed, or its log is incomplete: see above."
printf 'LAN A:198.51.100.1 255.255.255.0\r\n' >"$work/readme-fails/nets.txt"
run_batch readme-typo "$work/readme-fails" readme-example.bat
expect_eq "examples (README, a line not searched): errorlevel" 1 "$status"
expect_updated readme-typo ""
expect_line readme-typo "The device search failed or did not go as named: see above."
rm -f "$pkg/nets.txt"

# The guide's update command, the maker's tool where it names it (Wine's C:).
guide_text=$source_dir/packaging/update-devices.txt
indented "$guide_text" 'The update command' 1 >"$work/command.txt"
tool=$(sed -n '1s/^"\([^"]*update-tool\.exe\)".*/\1/p' "$work/command.txt")
[ -n "$tool" ] || fail "examples: no update command with update-tool.exe in the guide"
tool_unix=$(wine_in_ns winepath -u "$tool" | tr -d '\r')
mkdir -p "$(dirname "$tool_unix")"
cp "$update_tool" "$tool_unix"
# updates_both NAME COMMAND-FILE TOOL-FOLDER: update-one.bat made of the
# command's lines (read as Windows' cmd parses them), the procedure run on
# both networks: errorlevel 0, each device updated once, by the tool in
# TOOL-FOLDER (its record).
updates_both() {
  local name=$1 command=$2 folder=$3 out
  mapfile -t lines < <(tr -d '\r' <"$command")
  package "$work/$name" "${lines[@]}"
  cp "$pkg/both.txt" "$work/$name/"
  out=$(bash "$source_dir/packaging/tests/batch-text.sh" "$work/$name/update-one.bat") ||
    fail "$name: update-one.bat with the guide's command:"$'\n'"$out"
  run_batch "$name" "$work/$name" update-devices.bat both.txt
  expect_eq "$name: errorlevel" 0 "$status"
  expect_updated "$name" "198.51.100.10 203.0.113.20 "
  expect_eq "$name: devices the tool in \"$folder\" updated" "$(printf '198.51.100.10\n203.0.113.20')" \
    "$(tr -d '\r' <"$folder/updated.txt" 2>&1 | sort)"
}
updates_both guide-command "$work/command.txt" "$(dirname "$tool_unix")"
# The tool fails (it cannot write its record): the reason shows as a heading.
rm -f "$(dirname "$tool_unix")/updated.txt"
mkdir "$(dirname "$tool_unix")/updated.txt"
run_batch guide-command-fails "$work/guide-command" update-devices.bat both.txt
rmdir "$(dirname "$tool_unix")/updated.txt"
expect_eq "examples (guide's command, the tool fails): errorlevel" 1 "$status"
expect_line guide-command-fails ">>> update-tool.exe failed with errorlevel 1."
expect_failed guide-command-fails 198.51.100.10 1
expect_line guide-command-fails "2 device(s) found, 2 failed."

# The manual pages' Windows examples (those that test %errorlevel%), their
# roff escapes read as the page shows them.
for page in trawlnet pipmark; do
  awk '/^\.Bd -literal/ { on = 1; text = ""; next } on && /^\.Ed/ { on = 0; if (text ~ /%errorlevel%/) printf "%s%c", text, 0; next }
       on { gsub(/\\e/, "\\"); gsub(/\\&/, ""); text = text $0 "\r\n" }' "$source_dir/packaging/man/$page.1.in" >"$work/$page-examples"
done
mapfile -d '' -t trawlnet_examples <"$work/trawlnet-examples"
mapfile -d '' -t pipmark_examples <"$work/pipmark-examples"
expect_eq "examples: Windows examples of trawlnet.1" 1 "${#trawlnet_examples[@]}"
expect_eq "examples: Windows examples of pipmark.1" 2 "${#pipmark_examples[@]}"
# trawlnet's: a search, then its line on a failed one.
printf '@echo off\r\n%s' "${trawlnet_examples[0]:-}" >"$pkg/page-trawlnet.bat"
cp "$pkg/a-only.txt" "$pkg/nets.txt"
run_batch page-trawlnet "$pkg" page-trawlnet.bat
expect_eq "examples (trawlnet.1): the device list" "198.51.100.10 " "$(tr -d '\r' <"$pkg/found.txt")"
has_line page-trawlnet "The device search failed." && fail "examples (trawlnet.1): a failure after a good search"
printf 'LAN A:198.51.100.1 255.255.255.0\r\n' >"$pkg/nets.txt"
run_batch page-trawlnet-typo "$pkg" page-trawlnet.bat
expect_line page-trawlnet-typo "The device search failed."
rm -f "$pkg/nets.txt" "$pkg/found.txt"
# pipmark's pipe: the tool (here refusing --all) through pipmark, whose
# errorlevel 0 is the pipe's.
cp "$update_tool" "$pkg/update-tool.exe"
printf '@echo off\r\n%sexit /b %%errorlevel%%\r\n' "${pipmark_examples[0]:-}" >"$pkg/page-pipe.bat"
run_batch page-pipe "$pkg" page-pipe.bat
expect_eq "examples (pipmark.1, pipe): errorlevel" 0 "$status"
has_line page-pipe "The update log is incomplete." && fail "examples (pipmark.1, pipe): a complete log said incomplete"
# Its standard error reaches the log only where cmd joins it to the pipe:
# Windows' cmd does, Wine's shows it on the console (a real PC confirms).
[ -f "$temp/update.log" ] || fail "examples (pipmark.1, pipe): no log made"
rm -f "$pkg/update-tool.exe" "$temp/update.log"
# pipmark's run: updated (0), failed (1), not run (2).
printf '%s' "${pipmark_examples[1]:-}" >"$pkg/page-run.bat"
# Each is read as Windows' cmd parses it too: the run example as the whole
# batch file it is, the other two as lines of one that turns delayed
# expansion off first.
out=$(bash "$source_dir/packaging/tests/batch-text.sh" "$pkg/page-run.bat") || fail "examples: pipmark.1's procedure:"$'\n'"$out"
for example in "${trawlnet_examples[0]:-}" "${pipmark_examples[0]:-}"; do
  printf '@echo off\r\nsetlocal EnableExtensions DisableDelayedExpansion\r\n%s' "$example" >"$work/page-lines.bat"
  out=$(bash "$source_dir/packaging/tests/batch-text.sh" "$work/page-lines.bat") || fail "examples: a manual page's lines:"$'\n'"$out"
done
# Its lines name the address, quoted or not.
said() {  # row, the line's text after the address
  grep -qE "^\"?198\.51\.100\.10\"?: $2\$" "$work/$1.txt" || fail "$1: no line \"198.51.100.10: $2\""
}
for case in 'updated|0|updated\.|exit /b 0' 'failed|1|the update failed with status 4\.|exit /b 4'; do
  IFS='|' read -r name want text body <<<"$case"
  package "$work/page-run-$name" "$body"
  cp "$pkg/page-run.bat" "$work/page-run-$name/"
  run_batch "page-run-$name" "$work/page-run-$name" page-run.bat 198.51.100.10
  expect_eq "examples (pipmark.1, run, $name): errorlevel" "$want" "$status"
  said "page-run-$name" "$text"
done
rm "$work/page-run-updated/update-one.bat"
run_batch page-run-missing "$work/page-run-updated" page-run.bat 198.51.100.10
expect_eq "examples (pipmark.1, run, no update-one.bat): errorlevel" 2 "$status"
said page-run-missing "not run, or no whole log\."

echo "== non-english: a tool under a folder with a letter beyond ASCII, update-one.bat as UTF-8"
maker='C:\Program Files\Hersteller ü'
maker_unix=$(wine_in_ns winepath -u "$maker" | tr -d '\r')
mkdir -p "$maker_unix"
cp "$update_tool" "$maker_unix/update-tool.exe"
# The guide's command for such a folder, saved as Notepad saves it.
indented "$guide_text" 'The update command' 2 >"$work/command-2.txt"
grep -q 'Hersteller ?' "$work/command-2.txt" || fail "non-english: no update command for a folder with a ? in the guide"
updates_both non-english "$work/command-2.txt" "$maker_unix"
# The first command with the folder written as is, in UTF-8: cmd reads the
# bytes in the console's code page, finds no tool, and each device fails
# with the reason shown.
rm -f "$maker_unix/updated.txt"
mapfile -t lines < <(tr -d '\r' <"$work/command.txt" | sed 's/\\Maker\\/\\Hersteller ü\\/')
package "$work/non-english-as-is" "${lines[@]}"
cp "$pkg/both.txt" "$work/non-english-as-is/"
run_batch non-english-as-is "$work/non-english-as-is" update-devices.bat both.txt
expect_eq "non-english (as is): errorlevel" 1 "$status"
expect_line non-english-as-is ">>> update-tool.exe failed with errorlevel 9009."
expect_line non-english-as-is "2 device(s) found, 2 failed."
[ -e "$maker_unix/updated.txt" ] && fail "non-english (as is): the tool ran"

finish
