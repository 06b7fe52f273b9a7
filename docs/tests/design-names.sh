#!/usr/bin/env bash
# The tests that docs/design.md names in its table of where each behaviour
# lives exist. Each name in backquotes in the table's last column is either
#   - a file of the source tree (a name with a / that ends in .sh or .cc: a
#     fuzz target, a benchmark, a test script of another build), which must
#     exist, or
#   - a test, matched the way --gtest_filter matches (the whole name; * for any
#     text, ? for one character) against the tests of this build: `ctest -N`
#     and the --gtest_list_tests of each GoogleTest program given.
# A name that matches nothing would send a maintainer to a filter that runs no
# test. Usage: design-names.sh SOURCE BUILD [GTEST-PROGRAM...]
set -uo pipefail
source_dir=$1 build=$2
programs=("${@:3}")
design=$source_dir/docs/design.md
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && ctest -N) >"$work/ctest" 2>&1 || { cat "$work/ctest"; echo "FAIL: ctest -N in $build"; exit 1; }
sed -n 's/^ *Test *#[0-9]*: //p' "$work/ctest" >"$work/names"
for program in "${programs[@]}"; do
  "$program" --gtest_list_tests >"$work/list" 2>&1 || { cat "$work/list"; echo "FAIL: $program --gtest_list_tests"; exit 1; }
  # "Suite." lines, then "  Test" or "  Test/0  # GetParam() = ..." lines.
  awk '/^[^ ]/ { suite = $1; next } /^  / { print suite $1 }' "$work/list" >>"$work/names"
done
[ -s "$work/names" ] || { echo "FAIL: no test names found in $build"; exit 1; }

# The table's rows: after its heading, lines that begin with |, but the head
# and the rule under it. Its last column is everything after the second |.
awk '/^## / { on = ($0 == "## Where each behaviour lives"); next }
     on && /^\|/ { rows++; if (rows > 2) print }' "$design" >"$work/rows"
[ -s "$work/rows" ] || { echo "FAIL: no table under \"## Where each behaviour lives\" in $design"; exit 1; }

failures=0 checked=0
while IFS= read -r row; do
  tests=$(cut -d'|' -f4- <<<"$row")
  behaviour=$(cut -d'|' -f2 <<<"$row" | sed 's/^ *//; s/ *$//')
  while IFS= read -r name; do
    [ -n "$name" ] || continue
    checked=$((checked + 1))
    if [[ $name == */*.sh || $name == */*.cc ]]; then
      [ -f "$source_dir/$name" ] && continue
      echo "FAIL: \`$name\` ($behaviour): no such file"
      failures=$((failures + 1))
      continue
    fi
    found=
    while IFS= read -r test; do
      # shellcheck disable=SC2053  # the name is a pattern on purpose
      if [[ $test == $name ]]; then found=1; break; fi
    done <"$work/names"
    [ -n "$found" ] && continue
    echo "FAIL: \`$name\` ($behaviour): matches no test of this build"
    failures=$((failures + 1))
  done < <(grep -o '`[^`]*`' <<<"$tests" | tr -d '`')
done <"$work/rows"

[ $checked -gt 0 ] || { echo "FAIL: the table names no test"; exit 1; }
[ $failures -eq 0 ] && echo "docs/design.md: the $checked test names of its table match tests of this build or files"
[ $failures -eq 0 ]
