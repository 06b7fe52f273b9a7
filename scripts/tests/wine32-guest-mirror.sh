#!/usr/bin/env bash
# scripts/wine32-guest.sh mirror: the Debian archive the guest is made from,
# read from apt sources as Debian 12 writes them (one-line sources.list alone,
# the deb822 debian.sources alone, both, options in brackets, other suites
# first), with each awk installed here: mawk (Debian's default), gawk.
# Usage: wine32-guest-mirror.sh SOURCE. Exit 0 passed, else failed.
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source_dir=$1
guest=$source_dir/scripts/wine32-guest.sh
need_file "$guest"
need_command mawk
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# name | files (path=content, \n between lines, ; between files) | the archive expected, or - for none
cases=(
  "one-line alone|sources.list=deb http://deb.debian.org/debian bookworm main|http://deb.debian.org/debian"
  "one-line, options and a slash|sources.list=deb [arch=amd64 signed-by=/k.gpg] http://m.example/debian/ bookworm main|http://m.example/debian"
  "one-line, other suite first|sources.list=deb http://a.example/debian bullseye main\ndeb http://b.example/debian bookworm main|http://b.example/debian"
  "one-line, commented|sources.list=# deb http://a.example/debian bookworm main\ndeb-src http://s.example/debian bookworm main|-"
  "deb822 alone, no blank line at the end|sources.list.d/debian.sources=Types: deb\nURIs: http://c.example/debian\nSuites: bookworm bookworm-updates\nComponents: main|http://c.example/debian"
  "deb822, security first|sources.list.d/debian.sources=Types: deb\nURIs: http://sec.example/debian-security\nSuites: bookworm-security\n\nTypes: deb\nURIs: http://d.example/debian\nSuites: bookworm\n|http://d.example/debian"
  "deb822 before sources.list|sources.list.d/debian.sources=URIs: http://e.example/debian\nSuites: bookworm;sources.list=deb http://f.example/debian bookworm main|http://e.example/debian"
  "deb822 of another suite, sources.list|sources.list.d/debian.sources=URIs: http://g.example/debian\nSuites: trixie;sources.list=deb http://h.example/debian bookworm main|http://h.example/debian"
  "a .list file only|sources.list.d/extra.list=deb http://i.example/debian bookworm main|http://i.example/debian"
  "nothing|sources.list=|-"
  "no files at all||-"
)
awks=(mawk)
command -v gawk >/dev/null && awks+=(gawk)
for awk in "${awks[@]}"; do
  mkdir -p "$work/bin-$awk"
  ln -sf "$(command -v "$awk")" "$work/bin-$awk/awk"
  for entry in "${cases[@]}"; do
    IFS='|' read -r name files want <<<"$entry"
    etc=$work/etc && rm -rf "$etc" && mkdir -p "$etc/sources.list.d"
    IFS=';' read -ra parts <<<"$files"
    for part in "${parts[@]}"; do printf '%b\n' "${part#*=}" >"$etc/${part%%=*}"; done
    got=$(PATH=$work/bin-$awk:$PATH WINE32_GUEST_APT_ETC=$etc WINE32_GUEST_MIRROR= bash "$guest" mirror 2>"$work/err")
    status=$?
    if [ "$want" = - ]; then
      [ $status -eq 1 ] && [ -z "$got" ] || fail "$awk, $name: status $status, printed '$got', expected none (status 1)"
      grep -q "no Debian bookworm archive named" "$work/err" || fail "$awk, $name: no reason given: $(cat "$work/err")"
    else
      [ $status -eq 0 ] && [ "$got" = "$want" ] || fail "$awk, $name: status $status, printed '$got', expected '$want'; $(cat "$work/err")"
    fi
  done
done
[ $failures -eq 0 ] && echo "wine32-guest.sh mirror: ${#cases[@]} cases with ${awks[*]} as expected"
[ $failures -eq 0 ]
