#!/usr/bin/env bash
# No DLL planted beside a program is loaded: a marker DLL (planted-marker-win32.cc,
# which leaves NAME.loaded beside itself when loaded) is put beside a copy of
# the program under every name the program imports or names as a DLL (the
# ones it loads), and the program is run as it is used. Wine is told to load
# a DLL from beside the program first (WINEDLLOVERRIDES=NAME=n,b), which is
# what Windows' search order does for a DLL that is not a KnownDLL; for the
# KnownDLLs the program imports, Windows takes the system's copy whatever
# lies beside it, and so does Wine's default order (Wine has no KnownDLLs:
# told to look beside the program, it would). resources.sh checks that every
# import is a KnownDLL. And trawlnet without the adapter library says so.
# Usage: planted-dll.sh OBJDUMP EXE MARKER-DLL RUNNER...
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
objdump=$1 exe=$2 marker=$3
runner=("${@:4}")
name=$(basename "$exe" .exe)
known=$(dirname "$0")/known-dlls.txt
need_program "$objdump" "$exe"
need_file "$marker" "$known"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL ($name): $*"; failures=$((failures + 1)); }

[ ${#runner[@]} -gt 0 ] || { echo "SKIPPED: no runner for Windows programs given"; exit 77; }
[ -f "${runner[0]}" ] && runner[0]=$(realpath "${runner[0]}")  # it runs from another folder
if ! why=$("${runner[@]}" --can-run "$exe"); then echo "SKIPPED: $why"; exit 77; fi

imports=$("$objdump" -p "$exe" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
# The names it may load: DLL names in its text, ASCII or UTF-16 (as LoadLibraryW takes them).
named=$({ strings -a "$exe"; strings -a -el "$exe"; } | grep -oiE '^[a-z0-9_.-]+\.dll$' | tr 'A-Z' 'a-z' | sort -u)
names=$(printf '%s\n' $imports $named | sort -u)
overrides=()
for dll in $names; do
  cp "$marker" "$work/$dll"
  if grep -qxF "$dll" <<<"$imports" && grep -qxF "$dll" "$known"; then continue; fi
  overrides+=("${dll%.dll}=n,b")
done
export WINEDLLOVERRIDES
WINEDLLOVERRIDES=$(IFS=';'; echo "${overrides[*]}")
echo "planted: $(echo $names); beside-the-program first: ${WINEDLLOVERRIDES:-(none)}"
cp "$exe" "$work/"

# run WHAT EXPECTED-STATUS ARGUMENT...: runs the copy in $work, input from $work/input.
run() {
  local what=$1 expected=$2 status
  shift 2
  (cd "$work" && timeout -s KILL 60 "${runner[@]}" "./$name.exe" "$@" <input >"$what.out" 2>"$what.err")
  status=$?
  [ "$status" -eq "$expected" ] ||
    fail "$what: status $status, expected $expected: $(cat "$work/$what.out" "$work/$what.err" | tr -d '\r' | head -c 2000)"
}
: >"$work/input"
run version 0 --version
case $name in
  trawlnet)
    # A run that starts the socket library and loads the adapter library, then
    # ends at the missing network list file: nothing is sent.
    run start 1 missing.txt
    grep -q 'cannot open the network list file "missing.txt"' "$work/start.err" ||
      fail "start: the run did not get as far as the network list file: $(tr -d '\r' <"$work/start.err")"
    ;;
  pipmark)
    printf '>>> Updating\nline\n' >"$work/input"
    run filter 0 update.log
    [ "$(cat "$work/update.log" 2>/dev/null)" = $'>>> Updating\nline' ] || fail "filter: the log is not the input"
    ;;
esac
for loaded in "$work"/*.loaded; do
  [ -e "$loaded" ] || continue
  fail "the DLL planted as $(basename "$loaded" .loaded) beside $name.exe was loaded"
done

rm -f "$work"/*.dll

if [ "$name" = trawlnet ]; then
  # Without the adapter library (Wine told not to load it): a message that
  # names it, and status 1, rather than a program that does not start.
  WINEDLLOVERRIDES=iphlpapi=
  run no-library 1 missing.txt
  grep -q '^trawlnet: cannot load the system library ".*iphlpapi\.dll": ' "$work/no-library.err" ||
    fail "no-library: no message naming the library: $(tr -d '\r' <"$work/no-library.err")"
fi

[ $failures -eq 0 ] && echo "$name.exe: no planted DLL loaded"
[ $failures -eq 0 ]
