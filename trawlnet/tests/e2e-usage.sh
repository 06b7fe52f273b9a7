#!/usr/bin/env bash
# --help and --version of the built finder, run as a user runs it: the text on
# standard output, status 0, no file made in the working directory and (natively,
# seen by strace) no socket; any other first argument is still a network list file.
# Usage: e2e-usage.sh TRAWLNET VERSION PAGE [RUNNER...]: PAGE is the manual page as
# built (its text is compared with --help's); RUNNER, when given, starts the
# program (Wine for the Windows build). Exit 0 passed, 77 skipped, else failed.
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
source "$(dirname "$0")/../../cmake/wine-prefix.sh" || exit 1
# The finder runs only in a network namespace of the test's own (loopback
# alone), its Wine server too: --help opens no socket, but a fault that made
# it search would reach no real network. The script runs again inside it;
# the containment removes both however the test ends.
if [ -z "${TRAWLNET_USAGE_NS:-}" ]; then
  contain "$@"
  $contained || { echo "SKIPPED: the finder runs only in a network namespace, which needs root and unshare: ${contain_why:-}"; exit 77; }
  need_command ip
  usage_ns=tnu-$$
  why=$({ ip netns add "$usage_ns" && ip -n "$usage_ns" link set lo up; } 2>&1) ||
    { echo "SKIPPED: cannot make a network namespace: $why"; exit 77; }
  TRAWLNET_USAGE_NS=$usage_ns ip netns exec "$usage_ns" bash "$0" "$@"
  exit
fi
contained=true
trawlnet=$(realpath "$1")
version=$2
page=$3
runner=("${@:4}")
need_program "$trawlnet" "${@:4:1}"
need_file "$page" "$(dirname "$0")/../../packaging/tests/help-text.sh"
if [ ${#runner[@]} -gt 0 ]; then
  # env: a server of the test's own, in this namespace, also where the
  # others share one (WINE_SHARED_SERVER).
  wine_own_prefix "${runner[0]}" && wine_start_server env ||
    { echo "FAIL: cannot start Wine's server in the namespace $TRAWLNET_USAGE_NS"; exit 1; }
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
failures=0
usages=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# run NAME ARGS...: trawlnet in the empty folder $work/run, its output in
# $work/NAME.out/.err (CR LF of the Windows console made LF), status in $status.
run() {
  local name=$1; shift
  (cd "$work/run" && "${runner[@]}" "$trawlnet" "$@" </dev/null >"$work/$name.raw" 2>"$work/$name.err")
  status=$?
  tr -d '\r' <"$work/$name.raw" >"$work/$name.out"
}
left_behind() { ls -A "$work/run"; }

spellings=(--help -h --version)
[ ${#runner[@]} -gt 0 ] && spellings+=("/?")
for arg in "${spellings[@]}"; do
  run answer "$arg"
  [ "$status" -eq 0 ] || fail "$arg: status $status"
  [ -s "$work/answer.err" ] && fail "$arg: standard error: $(cat "$work/answer.err")"
  [ -z "$(left_behind)" ] || fail "$arg: left files behind: $(left_behind)"
  rm -rf "$work/run" && mkdir "$work/run"
  if [ "$arg" = --version ]; then
    [ "$(cat "$work/answer.out")" = "trawlnet $version" ] || fail "--version printed: $(cat "$work/answer.out")"
  else
    head -1 "$work/answer.out" | grep -qx 'Usage: trawlnet \[NETWORK-LIST-FILE \[DEVICE-LIST-FILE\]\]' ||
      fail "$arg: no usage line: $(head -3 "$work/answer.out")"
    grep -q -- '--version' "$work/answer.out" || fail "$arg: usage does not name --version"
    grep -q '^Exit status:' "$work/answer.out" || fail "$arg: usage does not name the exit statuses"
    grep -q 'first argument' "$work/answer.out" || fail "$arg: usage does not tell the first-argument rule"
    grep -qx -- '       trawlnet --tries N \[NETWORK-LIST-FILE \[DEVICE-LIST-FILE\]\]' "$work/answer.out" ||
      fail "$arg: no usage line with --tries"
    grep -q -- '^  --tries N ' "$work/answer.out" || fail "$arg: usage does not explain --tries"
    # The usage is short: it points to the one full reference, the manual
    # page, which the Windows package ships as USER-GUIDE.txt.
    reference="man trawlnet"
    [ ${#runner[@]} -gt 0 ] && reference=USER-GUIDE.txt
    grep -qF "$reference" "$work/answer.out" || fail "$arg: usage does not point to the reference ($reference)"
    cp "$work/answer.out" "$work/usage-$((++usages)).txt"
  fi
done
# Every help spelling gives the same text.
for f in "$work"/usage-*.txt; do cmp -s "$f" "$work/usage-1.txt" || fail "usage texts differ: $f"; done
# Every line fits an 80-column console, and the exit statuses are the manual
# page's (packaging/tests/help-text.sh says how they are compared).
if [ -f "$work/usage-1.txt" ]; then
  bash "$(dirname "$0")/../../packaging/tests/help-text.sh" "$work/usage-1.txt" "$page" ||
    fail "--help and the manual page $(basename "$page") (above)"
fi

# Any other first argument is a network list file: these name none that exists,
# so the run ends with status 1 before anything is sent.
others=(--HELP -help --help= --version2 -? ./--help -- -v)
[ ${#runner[@]} -gt 0 ] && others+=('.\--help' '/h') || others+=('/?')
for arg in "${others[@]}"; do
  [ -e "$work/run/$arg" ] || [ -e "$arg" ] && { fail "$arg exists; cannot test it"; continue; }
  run other "$arg"
  [ "$status" -eq 1 ] || fail "$arg: status $status, expected 1 (no such network list file)"
  grep -qF "cannot open the network list file \"$arg\"" "$work/other.err" ||
    fail "$arg not taken as a network list file: $(cat "$work/other.err")"
  grep -q '^Usage' "$work/other.out" && fail "$arg printed the usage"
done

# --tries takes the one digit 1, 2 or 3 right after it; any other value, or
# none, is refused before anything is read, made or sent (status 1).
printf 'loopback : 127.78.0.1 255.255.0.0\n' >"$work/nets.txt"
for value in 0 4 33 -1 +3 ' 3' '3 ' 2.0 '' three; do
  run tries --tries "$value" "$work/nets.txt" found.txt
  [ "$status" -eq 1 ] || fail "--tries '$value': status $status, expected 1"
  expect="trawlnet: --tries takes 1, 2 or 3, not \"$value\""
  # Windows' C runtime ends the line with CR LF.
  [ "$(tr -d '\r' <"$work/tries.err")" = "$expect" ] || fail "--tries '$value': standard error: $(cat -A "$work/tries.err")"
  [ -s "$work/tries.out" ] && fail "--tries '$value': something was narrated: $(head -3 "$work/tries.out")"
  [ -z "$(left_behind)" ] || fail "--tries '$value': left files behind: $(left_behind)"
done
run tries --tries
[ "$status" -eq 1 ] || fail "--tries alone: status $status, expected 1"
[ "$(tr -d '\r' <"$work/tries.err")" = "trawlnet: --tries needs a number after it: 1, 2 or 3" ] ||
  fail "--tries alone: standard error: $(cat -A "$work/tries.err")"
# Only as the first argument: after a list file it is the device list file's
# name; after it, --help is a file name too.
run tries-second nets.txt --tries 3
grep -qF 'cannot open the network list file "nets.txt"' "$work/tries-second.err" ||
  fail "nets.txt --tries 3: $(cat "$work/tries-second.err")"
run tries-help --tries 2 --help
[ "$status" -eq 1 ] || fail "--tries 2 --help: status $status, expected 1 (no such network list file)"
grep -qF 'cannot open the network list file "--help"' "$work/tries-help.err" ||
  fail "--tries 2 --help: --help not taken as a network list file: $(cat "$work/tries-help.err")"

# The spellings count only as the first argument: a device list file named
# --help. The one network is on loopback (its own /16 of 127/8, so that no other
# run's simulator hears it): the query never leaves this machine.
printf 'loopback : 127.78.0.1 255.255.0.0\n' >"$work/run/nets.txt"
run second nets.txt --help
[ "$status" -eq 0 ] || fail "nets.txt --help: status $status: $(cat "$work/second.err")"
[ -f "$work/run/--help" ] || fail "nets.txt --help made no device list file named --help"
grep -q '^Usage' "$work/second.out" && fail "nets.txt --help printed the usage"
rm -rf "$work/run" && mkdir "$work/run"
# With --tries the same arguments follow: its device list file named --tries.
printf 'loopback : 127.78.0.1 255.255.0.0\n' >"$work/run/nets.txt"
run tries-file --tries 3 nets.txt --tries
[ "$status" -eq 0 ] || fail "--tries 3 nets.txt --tries: status $status: $(cat "$work/tries-file.err")"
[ -f "$work/run/--tries" ] || fail "--tries 3 nets.txt --tries made no device list file named --tries"
grep -q '^queries sent: 3, repeated replies: 0 $' "$work/tries-file.out" ||
  fail "--tries 3: no count of the queries sent: $(cat "$work/tries-file.out")"
# The narration counts the arguments after the option.
grep -q '^amount of arguments : 3 $' "$work/tries-file.out" && grep -q '^first argument : nets.txt $' "$work/tries-file.out" ||
  fail "--tries 3: the narration's arguments: $(grep -E '^(amount of|first) argument' "$work/tries-file.out")"
rm -rf "$work/run" && mkdir "$work/run"

if [ ${#runner[@]} -eq 0 ]; then
  # A standard output that cannot be written: status 1 and the reason.
  (cd "$work/run" && "$trawlnet" --version >/dev/full 2>"$work/full.err")
  status=$?
  [ "$status" -eq 1 ] || fail "--version >/dev/full: status $status"
  grep -q 'trawlnet: cannot write to standard output: No space left on device' "$work/full.err" ||
    fail "--version >/dev/full: $(cat "$work/full.err")"

  # No network: strace sees no socket call. To show that it would see one, the
  # same trace of a real run, in a namespace of its own whose only link
  # (loopback) is down, so that nothing can be sent anywhere.
  if ! strace -o /dev/null true 2>/dev/null; then
    echo "SKIPPED: strace cannot trace here; the no-network check did not run"
    [ $failures -eq 0 ] && exit 77
  else
    # LeakSanitizer (sanitizer build) cannot run under a tracer: off for these runs.
    export ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0
    for arg in --help -h --version; do
      (cd "$work/run" && strace -f -e trace=network -o "$work/trace" "$trawlnet" "$arg" >/dev/null)
      grep -E 'socket\(|sendto\(|connect\(' "$work/trace" && fail "$arg: network calls (above)"
    done
    if unshare -n true 2>/dev/null; then
      printf 'loopback : 127.0.0.1 255.0.0.0\n' >"$work/nets.txt"
      (cd "$work/run" && unshare -n strace -f -e trace=network -o "$work/trace" "$trawlnet" "$work/nets.txt" \
        >/dev/null 2>&1)
      grep -q 'socket(AF_INET' "$work/trace" || fail "strace saw no socket in a real run: the check above is blind"
    fi
  fi
fi

[ $failures -eq 0 ] && echo "trawlnet --help and --version: all checks passed"
[ $failures -eq 0 ]
