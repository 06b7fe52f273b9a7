#!/usr/bin/env bash
# The release package as `cmake --build BUILD --target package` makes it: its
# listing, every entry dated from the source (the last commit's time in a git
# checkout, else SOURCE_DATE_EPOCH or the fixed 2026-01-01) and owned by root,
# SHA256SUMS beside it, and the programs in it run (--version); the user guide
# describes what the package holds, and the Linux one the C library needed, as
# the README does. For Windows (a .zip, RUNNER: Wine) the .zip must also hold
# the user guide and the example batch file, both with CR LF line ends, and the
# batch file is run under Wine's cmd against the device simulator on loopback.
# Where the Windows programs cannot run (a 32-bit build without a 32-bit Wine)
# everything else is checked, and then it says SKIPPED and exits 77.
# Usage: package.sh BUILD PACKAGE-FILE VERSION DEVSIM SOURCE [RUNNER...]
set -uo pipefail
source "$(dirname "$0")/../../cmake/contain.sh"
contain "$@"
build=$1 package=$2 version=$3 devsim=$4 source_dir=$5
runner=("${@:6}")
work=$(mktemp -d)
sim=
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null
  declare -F wine_stop_server >/dev/null && wine_stop_server
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_once() {  # line, file: the file holds the line exactly once
  local n
  n=$(grep -cxF -- "$1" "$2")
  [ "$n" -eq 1 ] || fail "$(basename "$2"): $n lines \"$1\", expected one"
}
expect_twice() {
  local n
  n=$(grep -cxF -- "$1" "$2")
  [ "$n" -eq 2 ] || fail "$(basename "$2"): $n lines \"$1\", expected two"
}

rm -f "$package" "$build/SHA256SUMS"
cmake --build "$build" --target package >"$work/build.log" 2>&1 || { cat "$work/build.log"; echo "FAIL: no package"; exit 1; }
[ -f "$package" ] || { cat "$work/build.log"; echo "FAIL: $package not made"; exit 1; }
top=$(basename "$package" | sed -E 's/\.(zip|tar\.gz)$//')
windows=false
[[ $package == *.zip ]] && windows=true
if $windows; then
  exe=.exe
  bin=. guide=USER-GUIDE.txt
  want=("$top/USER-GUIDE.txt" "$top/pipmark.exe" "$top/trawlnet.exe" "$top/update-devices.bat")
  unzip -Z1 "$package" | grep -v '/$' >"$work/order"
  unzip -q "$package" -d "$work" || fail "cannot unzip $package"
else
  exe=
  bin=bin guide=share/doc/trawlnet-pipmark/USER-GUIDE.txt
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
# The programs run: natively, or under RUNNER when it can run them here.
runs=true not_run=
if $windows; then
  [ -f "${runner[0]:-}" ] && runner[0]=$(realpath "${runner[0]}")
  if [ ${#runner[@]} -eq 0 ]; then
    runs=false not_run="no runner for Windows programs given"
  elif ! not_run=$("${runner[@]}" --can-run "trawlnet.exe"); then
    runs=false
  fi
fi
if $runs && $windows; then
  # A prefix and a server of the test's own: its /tmp (cmake/contain.sh)
  # hides the shared server.
  source "$source_dir/cmake/wine-prefix.sh"
  wine_own_prefix "${runner[0]}" && wine_start_server || { echo "FAIL: cannot start Wine's server"; exit 1; }
fi
if $runs; then
  for program in trawlnet pipmark; do
    out=$("${runner[@]}" "$bin/$program$exe" --version | tr -d '\r')
    [ "$out" = "$program $version" ] || fail "$program$exe --version in the package printed: $out"
  done
fi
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
  for file in USER-GUIDE.txt update-devices.bat; do
    grep -qv $'\r$' "$file" && fail "$file has lines not ended by CR LF"
  done
fi

if $windows && $runs; then
  # The batch example end to end: its network list names a loopback network of
  # its own (127.77.0.0/16, broadcast 127.77.255.255), where the simulator
  # answers as two devices, each twice (as a device on two adapters' networks
  # is listed twice); the query never leaves this machine. The simulator ends
  # with its one query or with the test; its clock is only the last resort.
  "$devsim" --listen 127.77.255.255 --devices 127.77.0.2 2 --replies 2 --queries 1 --timeout 3600 \
    >"$work/devsim.log" 2>&1 &
  sim=$!
  for _ in $(seq 300); do grep -q ready "$work/devsim.log" && break; sleep 0.1; done
  printf 'loopback : 127.77.0.1 255.255.0.0\r\n' >nets.txt
  "${runner[@]}" cmd /c update-devices.bat nets.txt >"$work/batch.out" 2>&1
  status=$?
  tr -d '\r' <"$work/batch.out" >"$work/batch.txt"
  [ "$status" -eq 0 ] || fail "update-devices.bat: errorlevel $status"
  # The device list the batch file worked from, in the folder of the run's
  # files that it names first, holds each device twice.
  run_files=$(sed -n 's/^This run'"'"'s files: "\(.*\)"$/\1/p' "$work/batch.txt")
  device_list=$("${runner[@]}" winepath -u "$run_files\\devices.txt" | tr -d '\r')
  tr -d '\r' <"$device_list" >"$work/device-list.txt"
  dots=...........  # one a line of the stand-in: a connecting line and ten progress lines
  for want in ">>> Updating device 127.77.0.2$dots" ">>> Updating device 127.77.0.3$dots" \
              '2 device(s) found, 0 failed.'; do
    expect_once "$want" "$work/batch.txt"
  done
  expect_twice "127.77.0.2 " "$work/device-list.txt"
  wait "$sim"
  sim=
  # Wine binds a broadcast socket to the address's interface, not the address:
  # the query comes from lo's 127.0.0.1 rather than 127.77.0.1.
  grep -q 'query from 127\.' "$work/devsim.log" || fail "the simulator got no query: $(cat "$work/devsim.log")"
  # No network list file: trawlnet fails, and so does the batch file.
  "${runner[@]}" cmd /c update-devices.bat missing.txt >"$work/missing.out" 2>&1
  status=$?
  [ "$status" -eq 2 ] || fail "update-devices.bat missing.txt: errorlevel $status, expected 2"
  grep -q 'cannot open the network list file "missing.txt"' "$work/missing.out" ||
    fail "update-devices.bat missing.txt: trawlnet's message not shown: $(cat "$work/missing.out")"
  # No device answers on a loopback network where nothing listens: errorlevel
  # 3 and a line that says so; the narration stays in its file. (A line of the
  # list that trawlnet does not search would stop the procedure before that:
  # release.batch.)
  printf 'quiet : 127.78.0.1 255.255.0.0\r\n' >quiet.txt
  "${runner[@]}" cmd /c update-devices.bat quiet.txt >"$work/quiet.out" 2>&1
  status=$?
  tr -d '\r' <"$work/quiet.out" >"$work/quiet.txt"
  [ "$status" -eq 3 ] || fail "update-devices.bat quiet.txt: errorlevel $status, expected 3"
  expect_once 'No device found on the networks of "quiet.txt": nothing was updated.' "$work/quiet.txt"
  grep -q 'device(s) found' "$work/quiet.txt" && fail "update-devices.bat quiet.txt: a summary of 0 devices"
  grep -q 'reception' "$work/quiet.txt" && fail "update-devices.bat quiet.txt: the narration on the console"
  [ $failures -eq 0 ] || { echo "--- batch file output:"; cat "$work/batch.txt" "$work/quiet.txt"; }
fi

[ $failures -eq 0 ] || exit 1
if ! $runs; then
  echo "$(basename "$package"): contents as expected"
  echo "SKIPPED: the programs in it were not run: $not_run"
  exit 77
fi
echo "$(basename "$package"): contents and programs as expected"
