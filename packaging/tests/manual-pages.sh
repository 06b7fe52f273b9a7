#!/usr/bin/env bash
# The installed manual pages: no warning from mandoc's lint or from groff,
# `man -l` renders them without a stray blank before a closing quote (a
# misplaced mdoc delimiter), and they agree with the programs' --help and the
# README: the same synopsis, the arguments of --help, exit statuses 0 and 1,
# the version; the sections a manual page is read for. The installed
# USER-GUIDE.txt, rendered from them, holds both pages as plain text.
# Usage: manual-pages.sh BUILD SOURCE VERSION
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
build=$1 source_dir=$2 version=$3
need_dir "$build" "$source_dir"
need_command cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in mandoc man groff; do
  command -v $tool >/dev/null || { echo "FAIL: $tool not found (Debian packages mandoc, man-db, groff-base)"; exit 1; }
done

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
squeeze() { tr -s ' \t' ' ' | sed 's/^ //; s/ $//'; }
guide=$prefix/share/doc/trawlnet-pipmark/USER-GUIDE.txt
[ -f "$guide" ] || { echo "FAIL: $guide not installed"; exit 1; }
# Overstrikes (X, backspace, X) are how a terminal shows bold; a text file
# must not hold them.
LC_ALL=C grep -q $'\b' "$guide" && fail "USER-GUIDE.txt holds backspaces (overstruck text)"
# The text of section $2 in the rendered page $1.
section() { awk -v s="$2" '/^[A-Z]/ { on = ($0 == s); next } on' "$1" | squeeze; }

for program in trawlnet pipmark; do
  page=$prefix/share/man/man1/$program.1
  [ -f "$page" ] || { fail "$page not installed"; continue; }
  lint=$(mandoc -Tlint -W warning "$page" 2>&1)
  [ $? -eq 0 ] && [ -z "$lint" ] || fail "mandoc -Tlint on $program.1: $lint"
  warnings=$(groff -mandoc -ww -z "$page" 2>&1)
  [ -z "$warnings" ] || fail "groff on $program.1: $warnings"
  MANWIDTH=80 MANPAGER=cat man -l "$page" 2>"$work/man.err" | col -b >"$work/$program.txt"
  [ -s "$work/$program.txt" ] && [ ! -s "$work/man.err" ] || { fail "man -l $program.1 rendered nothing: $(cat "$work/man.err")"; continue; }
  # `.Ql 255. \&.` renders as '255. .': text meant after a quote inside it.
  stray=$(grep -nE " [.,:;)]('|’)" "$work/$program.txt")
  [ -z "$stray" ] || fail "$program.1 renders a blank before a closing quote: $stray"

  sections=(NAME SYNOPSIS DESCRIPTION FILES "EXIT STATUS" EXAMPLES)
  [ $program = trawlnet ] && sections+=("NETWORK SAFETY")
  for want in "${sections[@]}"; do
    grep -qx "$want" "$work/$program.txt" || fail "$program.1 has no section $want"
  done
  grep -q "trawlnet-pipmark $version" "$work/$program.txt" || fail "$program.1 does not name version $version"

  # Every usage line of --help is a line of the synopsis, and the README and
  # the user guide show the program's first usage line too.
  "$prefix/bin/$program" --help >"$work/help" || fail "$program --help failed"
  section "$work/$program.txt" SYNOPSIS >"$work/synopsis"
  sed -n '1,/^$/p' "$work/help" | sed 's/^Usage://' | squeeze | grep . >"$work/usage"
  [ -s "$work/usage" ] || fail "$program --help shows no usage line"
  while read -r usage; do
    grep -qxF -- "$usage" "$work/synopsis" || fail "$program.1's synopsis lacks \"$usage\": $(tr '\n' '|' <"$work/synopsis")"
  done <"$work/usage"
  first=$(head -1 "$work/usage")
  squeeze <"$source_dir/README.md" | grep -F -- "$first" >/dev/null || fail "README.md does not show \"$first\""
  # The guide holds the page: its name line and every usage line.
  squeeze <"$guide" >"$work/guide"
  grep -q "^$program - " "$work/guide" || fail "USER-GUIDE.txt has no NAME line of $program.1"
  while read -r usage; do
    grep -qxF -- "$usage" "$work/guide" || fail "USER-GUIDE.txt lacks $program.1's usage line \"$usage\""
  done <"$work/usage"
  # The arguments --help explains are explained in the page too.
  for argument in $(grep -oE '\b([A-Z]+-)*[A-Z]*FILE\b' "$work/help" | sort -u); do
    section "$work/$program.txt" DESCRIPTION | grep -x "$argument.*" >/dev/null ||
      fail "$program.1 does not explain the argument $argument"
  done
  section "$work/$program.txt" "EXIT STATUS" >"$work/status"
  for status in 0 1; do
    grep -q "^$status\b" "$work/status" || fail "$program.1 does not explain exit status $status"
  done
done

[ $failures -eq 0 ] && echo "trawlnet.1, pipmark.1: lint clean, rendered, in step with --help and README, in the user guide"
[ $failures -eq 0 ]
