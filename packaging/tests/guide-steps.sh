#!/usr/bin/env bash
# The Windows package's user guide followed as written, under Wine in a
# namespace pair (trawlnet/tests/netns-lib.sh) where two simulated devices
# on LAN A answer twice each:
#   1  the zip extracted to the folder the guide names (Wine's C:), which is
#      where its programs are and what the firewall rule names;
#   2  this PC's address from ipconfig;
#   3  nets.txt written in the form the guide shows;
#      a run before step 4: the stand-in, errorlevel 7, nothing updated;
#   4  update-one.bat's marked lines replaced by the guide's example, whose
#      update tool (update-tool.cc) sits where the example names it;
#   5  update-devices.bat run from a prompt in the package's folder;
#   6  errorlevel 0, each device updated once, "2 device(s) found, 0 failed."
# Then what the reading of the result tells apart: a list that does not
# exist (errorlevel 2, trawlnet's message), a network where no device
# answers (errorlevel 3). And the programs' --version.
# Needs root for the namespaces; otherwise it says SKIPPED and exits 77.
# Usage: guide-steps.sh ZIP VERSION DEVSIM SOURCE UPDATE-TOOL RUNNER...
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
contain "$@"
zip=$(realpath "$1") version=$2 source_dir=$(realpath "$4") update_tool=$(realpath "$5")
devsim=$(realpath "$3") || { echo "no device simulator at $3 (build it natively first)"; exit 1; }
runner=("${@:6}")
need_file "$zip"
need_program "$devsim"
need_dir "$source_dir"
[ ${#runner[@]} -eq 0 ] || need_program "${runner[0]}"
trawlnet=  # netns-lib.sh's finder: not run here but through the procedure

source "$source_dir/trawlnet/tests/netns-lib.sh" || exit 1
[ -f "${runner[0]}" ] && runner[0]=$(realpath "${runner[0]}")
require_namespaces
# Wine starts its programs in the working folder; the one this script was
# started in may be in a /tmp that its containment has replaced.
cd "$work" || exit 1
finder_ns=tgf-$$
device_ns=tgd-$$
setup_pair "$finder_ns" "$device_ns"
start_wine "$finder_ns"
unix_path() { wine_in_ns winepath -u "$1" | tr -d '\r'; }

guide=$work/guide.txt
# The zip read as cmake -E tar reads it (the 32-bit test guest has no unzip).
mkdir "$work/zip"
(cd "$work/zip" && cmake -E tar xf "$zip") || { echo "FAIL: cannot unpack $zip"; exit 1; }
cat "$work"/zip/*/USER-GUIDE.txt | tr -d '\r' >"$guide"
[ -s "$guide" ] || { echo "FAIL: no USER-GUIDE.txt in $zip"; exit 1; }
# The guide's text with its line breaks as blanks, for sentences that wrap.
flat=$(tr -s ' \n' '  ' <"$guide")
# The indented line that follows a line ending with TEXT.
shown_after() { awk -v end="$1" 'found && NF { sub(/^ +/, ""); print; exit } index($0, end) && substr($0, length($0) - length(end) + 1) == end { found = 1 }' "$guide"; }

echo "== 1: the zip extracted where the guide says"
extract_to=$(sed -n 's/.*"Extract All\.\.\.", type \([^ ]*\) as the folder to extract to.*/\1/p' <<<"$flat")
folder=$(shown_after 'which the steps below use:')
top=$(cmake -E tar tf "$zip" | cut -d/ -f1 | sort -u)
[ "$(wc -l <<<"$top")" -eq 1 ] || fail "the zip holds more than one top folder: $top"
expect_eq "the package's folder: the extract folder and the zip's folder" "$extract_to\\$top" "$folder"
[[ $extract_to == 'C:\'* ]] || { fail "the guide extracts to $extract_to, not a folder of C:"; finish; }
# Wine's answer checked: a winepath that did not start would leave an empty
# path, and the unzip would fail for a reason not its own.
extract_dir=$(unix_path "$extract_to") && [ -n "$extract_dir" ] ||
  { fail "winepath -u $extract_to: no folder (status $?)"; finish; }
mkdir -p "$extract_dir"
(cd "$extract_dir" && cmake -E tar xf "$zip") || fail "cannot unzip into $extract_to ($extract_dir)"
pkg=$(unix_path "$folder")
[ -f "$pkg/trawlnet.exe" ] || fail "no trawlnet.exe in $folder ($pkg)"
rule=$(grep -o 'program="[^"]*"' "$guide" | head -1)
expect_eq "the firewall rule's program" "program=\"$folder\\trawlnet.exe\"" "$rule"
for program in trawlnet pipmark; do
  out=$(cd "$pkg" && wine_in_ns "$program.exe" --version | tr -d '\r')
  expect_eq "$program.exe --version" "$program $version" "$out"
done

echo "== 2 and 3: this PC's address from ipconfig, in nets.txt as the guide shows"
example=$(grep -m1 -E '^ +LAN 1 : [0-9.]+ [0-9.]+$' "$guide" | sed 's/^ *//')
[ -n "$example" ] || fail "no example line of nets.txt in the guide"
address=$(wine_in_ns ipconfig | tr -d '\r' | sed -n 's/^ *IPv4 [Aa]ddress[ .]*: *\(198\.51\.100\.[0-9]*\)$/\1/p' | head -1)
[ -n "$address" ] || fail "ipconfig shows no address on LAN A"
# Wine's ipconfig shows no subnet mask: LAN A's, as the namespace has it.
mask=255.255.255.0
# Saved by Notepad: CR LF.
sed -E "s/ : [0-9.]+ [0-9.]+\$/ : $address $mask/; s/\$/\r/" <<<"$example" >"$pkg/nets.txt"
start_devices() { start_sim "$1" --listen 198.51.100.255 --devices 198.51.100.10 2 --replies 2 --queries 2; }
step5() {  # name [ARGUMENT...]: update-devices.bat from a prompt in the package's folder
  local name=$1
  shift
  (cd "$pkg" && wine_in_ns cmd /c update-devices.bat "$@" >"$work/$name.out" 2>&1 </dev/null)
  status=$?
  tr -d '\r' <"$work/$name.out" >"$work/$name.txt"
}
start_devices before-4
step5 before-4
stop_sims
expect_eq "errorlevel before step 4" 7 "$status"
grep -q '^7  update-one.bat is still the example'"'"'s stand-in' <<<"$(sed 's/^ *//' "$guide")" ||
  fail "the guide's table has no errorlevel 7 for the stand-in"

echo "== 4: the guide's update command in update-one.bat, its tool where it names it"
awk '/^The update command$/ { on = 1 } on && /update-tool\.exe/ && /^      / { block = 1 }
     block && /^$/ { exit } block { sub(/^      /, ""); print }' "$guide" >"$work/command.txt"
tool=$(sed -n '1s/^"\([^"]*update-tool\.exe\)".*/\1/p' "$work/command.txt")
[ -n "$tool" ] || { fail "no update command with update-tool.exe in the guide"; finish; }
mkdir -p "$(dirname "$(unix_path "$tool")")"
cp "$update_tool" "$(unix_path "$tool")"
awk -v lines="$(sed 's/$/\r/' "$work/command.txt")" '
  /replace the lines from here/ { print; printf "%s\n", lines; skip = 1; next }
  skip && /to here/ { skip = 0 }
  skip { next } { print }' "$pkg/update-one.bat" >"$work/update-one.bat"
grep -q 'update-tool\.exe' "$work/update-one.bat" || fail "no marked lines in update-one.bat to replace"
mv "$work/update-one.bat" "$pkg/update-one.bat"

echo "== 5 and 6: the run updates each device once"
start_devices run
step5 run
stop_sims
expect_eq "errorlevel" 0 "$status"
grep -qxF '2 device(s) found, 0 failed.' "$work/run.txt" || fail "no line \"2 device(s) found, 0 failed.\""
updated=$(unix_path "${tool%\\*}\\updated.txt")
expect_eq "devices the tool updated" "$(printf '198.51.100.10\n198.51.100.11')" "$(tr -d '\r' <"$updated" 2>&1 | sort)"
grep -q 'query from 198\.51\.100\.1:' "$work/run.log" || fail "the simulator got no query from LAN A's address"

echo "== reading the result: no such list (errorlevel 2), no device (errorlevel 3)"
step5 missing missing.txt
expect_eq "errorlevel without the list" 2 "$status"
grep -q 'cannot open the network list file "missing.txt"' "$work/missing.txt" || fail "trawlnet's message not shown"
printf 'LAN B : 203.0.113.1 255.255.255.0\r\n' >"$pkg/quiet.txt"
step5 quiet quiet.txt
expect_eq "errorlevel where no device answers" 3 "$status"
grep -q 'device(s) found' "$work/quiet.txt" && fail "a summary of 0 devices"
grep -q 'reception' "$work/quiet.txt" && fail "the narration on the console"

finish
