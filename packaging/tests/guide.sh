#!/usr/bin/env bash
# USER-GUIDE.txt as `cmake --install` makes it, read as its reader meets it:
#   - every line at most 80 columns, plain ASCII (Notepad of any code page,
#     a terminal of any locale) rendered from pages with no letter beyond
#     ASCII, no file name broken at a hyphen across a line end;
#   - the contents list, then each part it names, in that order, as a
#     heading of the guide;
#   - Windows: the procedure comes first (the steps, in order, before the
#     manual pages), no paragraph that is true only elsewhere (signals,
#     POSIX calls, Unix devices, commands and their texts), no pointer to a
#     manual page the reader does not have (the requirements line is
#     checked against the package's programs by release.package);
#   - elsewhere: no Windows section and nothing of the Windows procedure.
# Usage: guide.sh BUILD
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
build=$1
need_dir "$build"
need_command cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

cmake --install "$build" --prefix "$work/prefix" >"$work/install.log" 2>&1 ||
  { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
if [ -f "$work/prefix/USER-GUIDE.txt" ]; then
  windows=true installed=$work/prefix/USER-GUIDE.txt
else
  windows=false installed=$work/prefix/share/doc/trawlnet-pipmark/USER-GUIDE.txt
  [ -f "$installed" ] || { echo "FAIL: no USER-GUIDE.txt installed"; exit 1; }
fi
tr -d '\r' <"$installed" >"$work/guide"
guide=$work/guide

# Width and characters.
awk 'length > 80 { printf "  line %d: %d columns: %s\n", NR, length, $0 }' "$guide" >"$work/wide"
[ -s "$work/wide" ] && fail "lines wider than 80 columns:" && cat "$work/wide"
LC_ALL=C grep -n '[^ -~]' "$guide" >"$work/non-ascii"
[ -s "$work/non-ascii" ] && fail "lines with characters outside printable ASCII:" && head "$work/non-ascii"
# A letter beyond ASCII in a page's source (\[uXXXX], or raw) comes out of
# mandoc -T ascii as another letter: an example with it no longer shows what
# it was meant to.
LC_ALL=C grep -n -E '\\\[u[0-9A-Fa-f]{4}\]|[^ -~]' "$build"/packaging/man/*.1 >"$work/transliterated"
[ -s "$work/transliterated" ] && fail "letters beyond ASCII in the pages, which the guide cannot show:" &&
  cat "$work/transliterated"
# A line that ends in a hyphen after a letter, joined to the next line's first
# word: a file name broken in two (USER- / GUIDE.txt).
awk 'prev != "" { split($1, w, /[ ,;:)]/); word = prev w[1]
                  if (word ~ /^[A-Za-z0-9_-]+\.[A-Za-z]+$/) printf "  line %d: %s\n", NR - 1, word }
     { prev = "" } /[A-Za-z0-9]-$/ { n = split($0, w, " "); prev = w[n] }' "$guide" >"$work/broken"
[ -s "$work/broken" ] && fail "file names broken across a line end:" && cat "$work/broken"

# The contents, and each entry as a heading in the same order: a chapter's
# heading underlined, a manual page by its header line.
contents_line=$(grep -nx 'Contents' "$guide" | head -1 | cut -d: -f1)
if [ -z "$contents_line" ]; then
  fail "no contents list"
else
  awk -v from="$contents_line" 'NR > from + 2 && /^$/ { exit } NR > from + 2' "$guide" | sed 's/^ *//' >"$work/contents"
  [ -s "$work/contents" ] || fail "the contents list is empty"
  last=$((contents_line + 2))
  while read -r entry; do
    if [[ $entry == "Manual page: "* ]]; then
      name=${entry#Manual page: }
      header=${name^^}
      at=$(grep -n "^$header(1) " "$guide" | awk -F: -v after="$last" '$1 > after { print $1; exit }')
    else
      at=$(awk -v want="$entry" -v after="$last" 'NR > after && prev == want && /^-[- ]*$/ { print NR - 1; exit }
                                                   { prev = $0 }' "$guide")
    fi
    if [ -z "$at" ]; then
      fail "contents entry \"$entry\": no such heading after line $last"
    else
      last=$at
    fi
  done <"$work/contents"
fi

if $windows; then
  # Which Windows the zip runs on, as its programs' manifest declares: by
  # the package's folder that the guide names, win64 or win32.
  system=$(grep -o -m1 'trawlnet-pipmark-[0-9.]*-win[a-z0-9-]*' "$guide" | sed 's/.*-//')
  case $system in
    win64) runs_on='Runs on: Windows 7, 8, 8.1, 10 or 11, 64-bit (x64) only' ;;
    win32) runs_on='Runs on: Windows 7, 8, 8.1, 10 or 11, 32-bit or 64-bit' ;;
    *) runs_on="(no expected line for the package \"$system\")" ;;
  esac
  tr -s ' \n' '  ' <"$guide" | grep -qF "$runs_on (the versions the programs' manifest declares as supported)." ||
    fail "the guide does not say \"$runs_on\""
  # The procedure first: its steps, in order, before the first manual page;
  # the first step within the first 60 lines (three screens of Notepad).
  first_page=$(grep -n '^TRAWLNET(1) \|^PIPMARK(1) ' "$guide" | head -1 | cut -d: -f1)
  steps=$(grep -n '^Updating the devices, step by step$' "$guide" | head -1 | cut -d: -f1)
  if [ -z "$steps" ] || [ -z "$first_page" ] || [ "$steps" -gt "$first_page" ]; then
    fail "the step-by-step procedure does not come before the manual pages"
  else
    [ "$steps" -le 60 ] || fail "the step-by-step procedure starts at line $steps, not on the first screens"
    previous=$steps
    for step in 1 2 3 4 5 6; do
      at=$(awk -v after="$previous" -v s="$step. " 'NR > after && index($0, s) == 1 { print NR; exit }' "$guide")
      if [ -z "$at" ] || [ "$at" -gt "$first_page" ]; then
        fail "no step $step after line $previous in the procedure"
        break
      fi
      previous=$at
    done
    head -n "$first_page" "$guide" >"$work/procedure"
    for topic in ipconfig nets.txt Unblock update-one.bat 'double-click' errorlevel firewall; do
      grep -qi -- "$topic" "$work/procedure" || fail "the procedure's chapters never mention $topic"
    done
  fi
  # Paragraphs true only on other systems, also where a line break falls
  # inside the words.
  tr -s ' \n' '  ' <"$guide" |
    grep -o -i -E 'SIG(PIPE|ALRM|TERM|HUP|INT)|fcntl|umask|ulimit|/dev/std|\| *head|rmem_max|POSIX|On Linux|FIFO|tail -f|process substitution|No space left on device|File too large|paths are bytes|terminal (paused|stopped)' \
      >"$work/elsewhere"
  [ -s "$work/elsewhere" ] && fail "Linux-only text in the Windows guide:" && cat "$work/elsewhere"
  # Pointers to manual pages: the reader has only the two in the guide, by
  # their header lines.
  grep -n -E '[A-Za-z]\([0-9]\)' "$guide" | grep -v -E '^[0-9]+:(TRAWLNET|PIPMARK)\(1\) ' >"$work/pointers"
  [ -s "$work/pointers" ] && fail "pointers to manual pages the reader does not have:" && cat "$work/pointers"
else
  grep -n -E '^WINDOWS$|update-devices|Windows package' "$guide" >"$work/elsewhere"
  [ -s "$work/elsewhere" ] && fail "Windows-only text in the guide of another system:" && cat "$work/elsewhere"
fi

[ $failures -eq 0 ] && echo "USER-GUIDE.txt: $(wc -l <"$guide") lines, at most 80 columns, laid out as its reader needs"
[ $failures -eq 0 ]
