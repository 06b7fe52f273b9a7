#!/usr/bin/env bash
# `cmake --install BUILD --prefix P` puts the programs in P/bin, their manual
# pages in P/share/man/man1 and the user guide in P/share/doc/trawlnet-pipmark,
# and nothing else; the installed programs run from there (--version).
# Usage: install.sh BUILD VERSION
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
build=$1 version=$2
need_dir "$build"
need_command cmake
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

prefix="$work/a prefix"
cmake --install "$build" --prefix "$prefix" >"$work/install.log" 2>&1 || { cat "$work/install.log"; echo "FAIL: cmake --install"; exit 1; }
(cd "$prefix" && find . -type f | sort) >"$work/listing"
printf './%s\n' bin/pipmark bin/trawlnet share/doc/trawlnet-pipmark/USER-GUIDE.txt \
  share/man/man1/pipmark.1 share/man/man1/trawlnet.1 >"$work/want"
diff "$work/want" "$work/listing" >"$work/diff" || fail "installed files differ from the expected (< expected, > installed): $(cat "$work/diff")"

for program in trawlnet pipmark; do
  [ -x "$prefix/bin/$program" ] || { fail "$prefix/bin/$program is not an executable"; continue; }
  out=$("$prefix/bin/$program" --version)
  [ "$out" = "$program $version" ] || fail "installed $program --version printed: $out"
done
grep -q "$version" "$prefix/share/doc/trawlnet-pipmark/USER-GUIDE.txt" || fail "the installed user guide does not name version $version"

[ $failures -eq 0 ] && echo "cmake --install: programs, manual pages and user guide where expected"
[ $failures -eq 0 ]
