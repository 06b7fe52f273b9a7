#!/usr/bin/env bash
# The Linux examples of the README and of the manual pages run as written,
# natively, in a namespace pair (trawlnet/tests/netns-lib.sh) with a
# simulated device on LAN A (198.51.100.10), from a folder laid out as the
# unpacked package (bin/trawlnet, bin/pipmark):
#   README      bin/trawlnet nets.txt found.txt > trawlnet.txt && cat found.txt
#               (nets.txt the README's line, with this PC's address on LAN A)
#               and make 2>&1 | bin/pipmark build.log (a Makefile of three lines)
#   trawlnet.1  trawlnet nets.txt found.txt > trawlnet.txt (the page's nets.txt,
#               the same address)
#   pipmark.1   update-command 2>&1 | pipmark update.log with the page's input:
#               the console and the log as the page shows them
# Needs root for the namespaces; otherwise it says SKIPPED and exits 77.
# Usage: examples-linux.sh TRAWLNET PIPMARK SOURCE DEVSIM
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
contain "$@"
trawlnet=$(realpath "$1") pipmark=$(realpath "$2") source_dir=$(realpath "$3")
devsim=$(realpath "$4") || { echo "no device simulator at $4 (build it first)"; exit 1; }
need_program "$trawlnet" "$pipmark" "$devsim"
need_dir "$source_dir"
runner=()
source "$source_dir/trawlnet/tests/netns-lib.sh" || exit 1
need_command make
require_namespaces
finder_ns=tef-$$
device_ns=ted-$$
setup_pair "$finder_ns" "$device_ns"

unpacked=$work/unpacked
mkdir -p "$unpacked/bin"
cp "$trawlnet" "$unpacked/bin/trawlnet"
cp "$pipmark" "$unpacked/bin/pipmark"
# example NAME COMMAND-LINE: the line run by bash in the unpacked folder, in
# the finder's namespace, with bin/ on PATH (as once installed); its output
# in $work/NAME.out, its status in $status.
example() {
  (cd "$unpacked" && PATH="$unpacked/bin:$PATH" ip netns exec "$finder_ns" timeout -s KILL 60 bash -c "$2" \
    >"$work/$1.out" 2>"$work/$1.err" </dev/null)
  status=$?
}
# The README's ```sh block that runs bin/trawlnet, its comments taken away.
readme_lines=$(awk '/^```sh$/ { on = 1; text = ""; next } on && /^```$/ { on = 0; if (text ~ /bin\/trawlnet/) { printf "%s", text; exit } }
                    on { text = text $0 "\n" }' "$source_dir/README.md" | sed 's/ *#.*$//')
[ "$(wc -l <<<"$readme_lines")" -eq 2 ] || fail "the README's Linux example is not the two lines this test runs: $readme_lines"
nets_line=$(grep -m1 -E '^LAN 1 : [0-9.]+ 255\.255\.255\.0$' "$source_dir/README.md")
[ -n "$nets_line" ] || fail "no nets.txt line in the README"

echo "== README: the search, then the device list"
sed -E 's/ : [0-9.]+ / : 198.51.100.1 /' <<<"$nets_line" >"$unpacked/nets.txt"
start_sim readme --listen 198.51.100.255 --device 198.51.100.10
example readme "$(sed -n 1p <<<"$readme_lines")"
stop_sims
expect_eq "README (trawlnet): status" 0 "$status"
expect_eq "README (trawlnet): what cat found.txt shows" "198.51.100.10 " "$(cat "$work/readme.out")"
grep -q 'start reception' "$unpacked/trawlnet.txt" || fail "README (trawlnet): no narration in trawlnet.txt"

echo "== README: make through pipmark"
printf 'all:\n\t@echo compiling\n\t@echo ">>> Linking"\n\t@echo warning: none >&2\n' >"$unpacked/Makefile"
example readme-make "$(sed -n 2p <<<"$readme_lines")"
expect_eq "README (make): status" 0 "$status"
expect_eq "README (make): the console" "$(printf '.\n>>> Linking.')" "$(cat "$work/readme-make.out")"
expect_eq "README (make): build.log" "$(printf 'compiling\n>>> Linking\nwarning: none')" "$(cat "$unpacked/build.log")"

echo "== trawlnet.1: its network list file and its command"
awk '/^\.Sh EXAMPLES/ { on = 1 } on && /^\.Bd -literal/ { block = 1; next } block && /^\.Ed/ { exit } block' \
  "$source_dir/packaging/man/trawlnet.1.in" | sed -E 's/ : [0-9.]+ / : 198.51.100.1 /' >"$unpacked/nets.txt"
grep -q '^LAN 1 : 198.51.100.1 255.255.255.0$' "$unpacked/nets.txt" || fail "trawlnet.1: no network list file in EXAMPLES"
command=$(awk '/^\.Sh EXAMPLES/ { on = 1 } on && /^\.Dl trawlnet / { sub(/^\.Dl /, ""); print; exit }' "$source_dir/packaging/man/trawlnet.1.in")
expect_eq "trawlnet.1: its command" "trawlnet nets.txt found.txt > trawlnet.txt" "$command"
rm -f "$unpacked/found.txt" "$unpacked/trawlnet.txt"
start_sim page --listen 198.51.100.255 --device 198.51.100.10
example page-trawlnet "$command"
stop_sims
expect_eq "trawlnet.1: status" 0 "$status"
expect_eq "trawlnet.1: found.txt" "198.51.100.10 " "$(cat "$unpacked/found.txt" 2>&1)"

echo "== pipmark.1: the page's input through its pipe"
page=$source_dir/packaging/man/pipmark.1.in
# The page's blocks after EXAMPLES: the input, then the console (roff's \& taken away).
blocks() { awk -v n="$1" '/^\.Sh EXAMPLES/ { on = 1 } on && /^\.Bd -literal/ { count++; block = count == n; next }
                         block && /^\.Ed/ { exit } block { gsub(/\\&/, ""); print }' "$page"; }
command=$(awk '/^\.Sh EXAMPLES/ { on = 1 } on && /^\.Dl / { sub(/^\.Dl /, ""); print; exit }' "$page")
expect_eq "pipmark.1: its command" "update-command 2>&1 | pipmark update.log" "$command"
blocks 1 >"$work/page-input"
printf '#!/bin/sh\ncat "%s"\n' "$work/page-input" >"$unpacked/bin/update-command"
chmod +x "$unpacked/bin/update-command"
example page-pipmark "$command"
expect_eq "pipmark.1: status" 0 "$status"
expect_eq "pipmark.1: the console as the page shows it" "$(blocks 2)" "$(cat "$work/page-pipmark.out")"
expect_eq "pipmark.1: update.log, the input's lines" "$(cat "$work/page-input")" "$(cat "$unpacked/update.log")"
[ "$(wc -l <"$work/page-input")" -eq 5 ] || fail "pipmark.1: the page's input is not its five lines"

finish
