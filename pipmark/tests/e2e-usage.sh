#!/usr/bin/env bash
# --help and --version of the built filter, run as a user runs it: the text on
# standard output, status 0, standard input left unread and no log file made;
# any other first argument is still the log file's name.
# Usage: e2e-usage.sh PIPMARK VERSION PAGE [RUNNER...]: PAGE is the manual page as
# built (its text is compared with --help's); RUNNER, when given, starts the
# program (Wine for the Windows build). Exit 0 passed, else failed.
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
pipmark=$(realpath "$1")
version=$2
page=$3
runner=("${@:4}")
need_program "$pipmark" "${@:4:1}"
need_file "$page" "$(dirname "$0")/../../packaging/tests/help-text.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/run"
printf 'first line\n>>> heading\n' >"$work/input"
failures=0
usages=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# run NAME ARGS...: pipmark in the empty folder $work/run reading $work/input;
# whatever it leaves of its input is copied after it by cat to $work/NAME.rest.
# Output in $work/NAME.out/.err (CR LF of the Windows console made LF).
run() {
  local name=$1; shift
  (cd "$work/run" && { "${runner[@]}" "$pipmark" "$@" >"$work/$name.raw" 2>"$work/$name.err"; echo $? >"$work/status"
                       cat >"$work/$name.rest"; } <"$work/input")
  status=$(cat "$work/status")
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
  cmp -s "$work/answer.rest" "$work/input" || fail "$arg: read standard input"
  rm -rf "$work/run" && mkdir "$work/run"
  if [ "$arg" = --version ]; then
    [ "$(cat "$work/answer.out")" = "pipmark $version" ] || fail "--version printed: $(cat "$work/answer.out")"
  else
    head -1 "$work/answer.out" | grep -qx 'Usage: update-command 2>&1 | pipmark \[LOGFILE\]' ||
      fail "$arg: no usage line: $(head -3 "$work/answer.out")"
    grep -q '"update.log"' "$work/answer.out" || fail "$arg: usage does not name the default log file"
    grep -q -- '--version' "$work/answer.out" || fail "$arg: usage does not name --version"
    grep -q '^Exit status:' "$work/answer.out" || fail "$arg: usage does not name the exit statuses"
    grep -q 'first argument' "$work/answer.out" || fail "$arg: usage does not tell the first-argument rule"
    # The usage is short: it points to the one full reference, the manual
    # page, which the Windows package ships as USER-GUIDE.txt.
    reference="man pipmark"
    [ ${#runner[@]} -gt 0 ] && reference=USER-GUIDE.txt
    grep -qF "$reference" "$work/answer.out" || fail "$arg: usage does not point to the reference ($reference)"
    cp "$work/answer.out" "$work/usage-$((++usages)).txt"
  fi
done
for f in "$work"/usage-*.txt; do cmp -s "$f" "$work/usage-1.txt" || fail "usage texts differ: $f"; done
# Every line fits an 80-column console, and the exit statuses are the manual
# page's (packaging/tests/help-text.sh says how they are compared).
if [ -f "$work/usage-1.txt" ]; then
  bash "$(dirname "$0")/../../packaging/tests/help-text.sh" "$work/usage-1.txt" "$page" ||
    fail "--help and the manual page $(basename "$page") (above)"
fi

# Any other first argument names the log file: ARGUMENT and the file it makes.
cases=("--HELP --HELP" "-help -help" "--help= --help=" "--version2 --version2" "./--help --help"
       "./--version --version" "-- --")
# A ? is no part of a Windows file name.
[ ${#runner[@]} -gt 0 ] && cases+=('.\--help --help') || cases+=("-? -?")
for entry in "${cases[@]}"; do
  arg=${entry% *} file=${entry##* }
  run other "$arg"
  [ "$status" -eq 0 ] || fail "$arg: status $status: $(cat "$work/other.err")"
  [ "$(left_behind)" = "$file" ] || fail "$arg: expected the log file $file, found: $(left_behind)"
  cmp -s "$work/run/$file" "$work/input" || fail "$arg: the log file $file does not hold the input"
  grep -q '^Usage' "$work/other.out" && fail "$arg printed the usage"
  rm -rf "$work/run" && mkdir "$work/run"
done

if [ ${#runner[@]} -eq 0 ]; then
  # A standard output that cannot be written: status 1 and the reason.
  (cd "$work/run" && "$pipmark" -h >/dev/full 2>"$work/full.err")
  status=$?
  [ "$status" -eq 1 ] || fail "-h >/dev/full: status $status"
  grep -q 'pipmark: cannot write to standard output: No space left on device' "$work/full.err" ||
    fail "-h >/dev/full: $(cat "$work/full.err")"
fi

[ $failures -eq 0 ] && echo "pipmark --help and --version: all checks passed"
[ $failures -eq 0 ]
