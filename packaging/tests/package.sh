#!/usr/bin/env bash
# The release package as `cmake --build BUILD --target package` makes it: its
# listing, every entry dated from the source (the last commit's time in a git
# checkout, else SOURCE_DATE_EPOCH or the fixed 2026-01-01) and owned by root,
# SHA256SUMS beside it; the user guide describes what the package holds, and
# the Linux one the C library needed, as the README does. For Windows (a .zip,
# RUNNER: Wine) the .zip must also hold the user guide, the example procedure
# and its update command, with CR LF line ends, and programs that keep their
# resources when stripped; the guide's requirements name the DLLs that the
# programs declare (OBJDUMP: their import tables agree). Then its programs run
# (package-programs.sh, on Windows with the guide's steps as written and
# UPDATE-TOOL as the maker's tool of its example): where they cannot run here
# it says SKIPPED and exits 77; with --contents-only they are not run here at
# all, another test runs them (the 32-bit build's release.package_programs,
# in the test guest).
# Usage: package.sh [--contents-only] BUILD PACKAGE-FILE VERSION DEVSIM SOURCE OBJDUMP UPDATE-TOOL [RUNNER...]
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source "$(dirname "$0")/../../cmake/contain.sh" || exit 1
contain "$@"
contents_only=false
[ "${1:-}" = --contents-only ] && { contents_only=true; shift; }
build=$1 package=$(realpath -m "$2") version=$3 devsim=$4 source_dir=$5 objdump=$6 update_tool=$7
runner=("${@:8}")
need_dir "$build" "$source_dir"
need_program "$objdump"
[ ${#runner[@]} -eq 0 ] || need_program "${runner[0]}"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

rm -f "$package" "$build/SHA256SUMS"
cmake --build "$build" --target package >"$work/build.log" 2>&1 || { cat "$work/build.log"; echo "FAIL: no package"; exit 1; }
[ -f "$package" ] || { cat "$work/build.log"; echo "FAIL: $package not made"; exit 1; }
top=$(basename "$package" | sed -E 's/\.(zip|tar\.gz)$//')
windows=false
[[ $package == *.zip ]] && windows=true
if $windows; then
  exe=.exe
  guide=USER-GUIDE.txt
  want=("$top/USER-GUIDE.txt" "$top/pipmark.exe" "$top/trawlnet.exe" "$top/update-devices.bat" "$top/update-one.bat")
  unzip -Z1 "$package" | grep -v '/$' >"$work/order"
  unzip -q "$package" -d "$work" || fail "cannot unzip $package"
else
  exe=
  guide=share/doc/trawlnet-pipmark/USER-GUIDE.txt
  want=("$top/bin/pipmark" "$top/bin/trawlnet" "$top/share/doc/trawlnet-pipmark/USER-GUIDE.txt"
        "$top/share/man/man1/pipmark.1" "$top/share/man/man1/trawlnet.1")
  tar -tzf "$package" | grep -v '/$' >"$work/order"
  tar -xzf "$package" -C "$work" || fail "cannot unpack $package"
fi
LC_ALL=C sort -C "$work/order" || fail "entries not in sorted order: $(tr '\n' ' ' <"$work/order")"
LC_ALL=C sort "$work/order" >"$work/listing"
printf '%s\n' "${want[@]}" >"$work/want"
cmp -s "$work/listing" "$work/want" || fail "package holds: $(tr '\n' ' ' <"$work/listing"), expected: ${want[*]}"

# The entries' time, owner and mode.
epoch=${SOURCE_DATE_EPOCH:-}
if [ -z "$epoch" ]; then
  epoch=1767225600
  if [ "$(git -C "$source_dir" rev-parse --show-toplevel 2>/dev/null)" = "$(realpath "$source_dir")" ]; then
    epoch=$(git -C "$source_dir" log -1 --format=%ct)
  fi
fi
if [ -n "$exe" ]; then
  # DOS times, kept in UTC, in steps of 2 s: zip rounds an odd second up.
  stamp=$(TZ=UTC0 date -d "@$(((epoch + 1) / 2 * 2))" +%Y%m%d.%H%M%S)
  unzip -Z -T "$package" | grep -v '^Archive\|^Zip file size\|files\?,' >"$work/entries"
  awk -v s="$stamp" '$7 != s' "$work/entries" | grep . && fail "zip entries not dated $stamp (above)"
  # Made on Unix, so that the mode is kept; programs 0755, the rest 0644.
  awk '$1 != ($NF ~ /\.exe$/ ? "-rwxr-xr-x" : "-rw-r--r--") || $3 != "unx"' "$work/entries" | grep . &&
    fail "zip entries with another mode (above)"
else
  stamp=$(TZ=UTC0 date -d "@$epoch" '+%Y-%m-%d %H:%M:%S')
  tar -tvzf "$package" --full-time --numeric-owner >"$work/entries"
  awk -v s="$stamp" '$4 " " $5 != s || $2 != "0/0"' "$work/entries" | grep . &&
    fail "tar entries not dated $stamp or not owned by 0/0 (above)"
  awk '$1 != ($NF ~ /\/bin\// ? "-rwxr-xr-x" : "-rw-r--r--")' "$work/entries" | grep . &&
    fail "tar entries with another mode (above)"
fi

# SHA256SUMS names the package with its sum, as sha256sum -c reads it.
[ "$(awk '{print $2}' "$build/SHA256SUMS" 2>/dev/null)" = "$(basename "$package")" ] ||
  fail "SHA256SUMS does not name $(basename "$package") alone: $(cat "$build/SHA256SUMS" 2>&1)"
(cd "$build" && sha256sum --quiet -c SHA256SUMS) || fail "sha256sum -c SHA256SUMS failed"

cd "$work/$top" || exit 1
grep -q "$version" "$guide" || fail "the user guide does not name version $version"
# The guide describes what the package holds: the example procedure's chapter
# only where the batch file is.
if [ -n "$exe" ]; then
  grep -q $'^update-devices.bat in detail\r$' "$guide" || fail "the user guide has no chapter on update-devices.bat"
else
  grep -n 'update-devices' "$guide" && fail "the user guide of a package without update-devices.bat describes it (above)"
  # It names the C library the programs need, and the README names the same.
  glibc=$(grep -oE 'glibc [0-9.]+[0-9] or later' "$guide" | head -1)
  if [ -z "$glibc" ]; then
    fail "the user guide names no glibc version"
  else
    tr -s ' \n' ' ' <"$source_dir/README.md" | grep -qF "$glibc" || fail "README.md does not say \"$glibc\" as the guide does"
  fi
fi

if $windows; then
  # Stripping keeps the resources: the version strings (UTF-16) and the manifest.
  le32_at() { od -An -tu4 -j "$2" -N4 "$1" | tr -d ' '; }
  for program in trawlnet pipmark; do
    # The PE header's link time (at its offset + 8) is the entries' time, not the build's.
    stamp=$(le32_at "$program.exe" $(($(le32_at "$program.exe" 60) + 8)))
    [ "$stamp" = "$epoch" ] || fail "$program.exe in the package: PE time stamp $stamp, expected $epoch"
    # grep reads to the end (no -q): stopping at the match would kill tr with
    # SIGPIPE, and pipefail would call it a failure.
    tr -d '\0' <"$program.exe" | grep -aF "FileVersion$version" >/dev/null ||
      fail "$program.exe in the package: no version resource"
    grep -qaF '<longPathAware' "$program.exe" || fail "$program.exe in the package: no manifest"
  done
  for file in USER-GUIDE.txt update-devices.bat update-one.bat; do
    grep -qv $'\r$' "$file" && fail "$file has lines not ended by CR LF"
  done
fi

if $windows; then
  # The guide's requirements name the DLLs that the programs declare (their
  # platform/dlls-win32.txt), no other; a program's declared imports are its
  # import table in this package, what it declares it loads is named in its
  # text, and every DLL its Windows sources name is declared.
  tr -d '\r' <"$guide" | awk '/^Requirements:/ { on = 1 } on && /^$/ { exit } on' | tr '\n' ' ' >"$work/requirements"
  named=$(grep -oiE '[a-z0-9_.-]+\.dll' "$work/requirements" | tr 'A-Z' 'a-z' | sort -u)
  declared=
  for program in trawlnet pipmark; do
    list=$source_dir/$program/platform/dlls-win32.txt
    imports=$(awk '$1 == "import" { print tolower($2) }' "$list" | sort -u)
    loads=$(awk '$1 == "load" { print tolower($2) }' "$list" | sort -u)
    table=$("$objdump" -p "$program.exe" | awk '/DLL Name:/ { print tolower($3) }' | sort -u)
    [ "$imports" = "$table" ] ||
      fail "$program.exe imports $(echo $table), its $program/platform/dlls-win32.txt says $(echo $imports)"
    for dll in $loads; do
      # grep reads to the end (no -q), so that strings never meets a closed pipe.
      strings -a -el "$program.exe" | grep -ixF "$dll" >/dev/null ||
        fail "$program.exe does not name $dll, which its list says it loads"
    done
    for dll in $(cat "$source_dir/$program"/platform/*-win32.cc | grep -oiE '"[a-z0-9_.-]+\.dll"' | tr -d '"' |
                 tr 'A-Z' 'a-z' | sort -u); do
      printf '%s\n' $imports $loads | grep -qxF "$dll" ||
        fail "$program's Windows sources name $dll, which its platform/dlls-win32.txt does not"
    done
    declared+="$imports $loads "
  done
  declared=$(printf '%s\n' $declared | sort -u)
  [ "$named" = "$declared" ] ||
    fail "the guide's requirements name $(echo $named), the programs declare $(echo $declared)"
fi

[ $failures -eq 0 ] || exit 1
if $contents_only; then
  echo "$(basename "$package"): contents as expected; its programs are run by release.package_programs"
  exit 0
fi
bash "$source_dir/packaging/tests/package-programs.sh" "$package" "$version" "$devsim" "$source_dir" "$update_tool" \
  "${runner[@]}"
status=$?
[ $status -eq 0 ] && echo "$(basename "$package"): contents and programs as expected"
[ $status -eq 77 ] && echo "$(basename "$package"): contents as expected; its programs were not run (above)"
exit $status
