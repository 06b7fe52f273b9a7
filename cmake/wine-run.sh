#!/usr/bin/env bash
# Runs a Windows program under Wine: the cross build's test emulator.
# The Wine prefix (WINEPREFIX, else one per user in the cache folder, beside
# the 32-bit test guest) is made once, under a lock, so parallel tests share it.
#   wine-run.sh PROGRAM [ARGUMENT...]
#   wine-run.sh --can-run PROGRAM: status 0 when PROGRAM can run here; else
#     status 77 and the reason on standard output, so that a test can say
#     SKIPPED with it. Nothing is run to find out.
#   wine-run.sh --prefix: makes the prefix if it is not there yet, waits until
#     its server has written it out, and prints its folder (the template of
#     the test's own prefixes of cmake/wine-prefix.sh).
#   wine-run.sh --server ARGUMENT...: the wineserver of the Wine it runs.
set -euo pipefail
# Wine turns the Unix side's names (files, the command line) into Windows'
# UTF-16 by the locale's charset: without a UTF-8 locale (LANG unset, as
# under cron or in a fresh container) a name outside ASCII cannot be opened,
# which Windows opens. C.UTF-8, in every Debian libc, keeps C's ANSI code page.
[ "$(locale charmap 2>/dev/null)" = UTF-8 ] || export LC_ALL=C.UTF-8
wine=${WINE:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || true)
if [ "${1:-}" = --can-run ]; then
  [ -n "$wine" ] || { echo "Wine is not installed (the Debian package wine64)"; exit 77; }
  # The PE header's machine field (at the offset found at 60): 0x14c is a 32-bit x86 program.
  le_at() { od -An -tu"$3" -j "$2" -N"$3" "$1" | tr -d ' '; }
  machine=$(le_at "$2" $(($(le_at "$2" 60 4) + 4)) 2)
  if [ "$machine" = 332 ]; then
    # A 32-bit program needs Wine's 32-bit Windows side (wine32:i386, or a WoW64 build's i386-windows).
    found=$(find /usr/lib /usr/local/lib /opt -maxdepth 5 -path '*/wine/i386-windows/kernel32.dll' -print -quit 2>/dev/null)
    [ -n "$found" ] || {
      echo "a 32-bit x86 program cannot run here: no 32-bit Wine is installed, and these machines run no 32-bit" \
           "x86 code at all (IA-32 execution is off in their kernel), so installing wine32:i386 would gain nothing"
      exit 77
    }
  fi
  exit 0
fi
if [ -z "$wine" ]; then echo "wine-run: Wine not found (install the Debian package wine64)" >&2; exit 127; fi
# Without its preloader beside it, the loader cannot hold the addresses a
# Windows process needs before Linux maps libraries there at random: about
# one start in a few thousand ends at once with status 1 ("failed to map the
# shared user data"), so a suite of many starts fails now and then. Debian
# ships it apart (wine64-preloader), a package that wine64 only suggests.
if [ "$(head -c 4 "$wine" 2>/dev/null | od -An -c | tr -d ' ')" = '177ELF' ] && [ ! -x "$wine-preloader" ]; then
  echo "wine-run: $wine-preloader is missing (the Debian package $(basename "$wine")-preloader):" \
       "without it Wine fails to start now and then" >&2
  exit 127
fi
wineserver=$(dirname "$wine")/wineserver
[ -x "$wineserver" ] || wineserver=$(command -v wineserver || echo wineserver)
if [ "${1:-}" = --server ]; then shift; exec "$wineserver" "$@"; fi
# Not in /tmp: the end-to-end tests have a /tmp of their own (cmake/contain.sh).
export WINEPREFIX=${WINEPREFIX:-${XDG_CACHE_HOME:-${HOME:-/root}/.cache}/trawlnet-pipmark/wine-prefix}
export WINEDEBUG=${WINEDEBUG:--all}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    # The server writes the registry out when it ends: until then a copy of
    # the prefix would lack parts of it.
    [ -f "$WINEPREFIX/system.reg" ] || { "$wine" wineboot -i >/dev/null 2>&1; "$wineserver" -w; } || true
  ) 9>"$WINEPREFIX.lock"
fi
if [ "${1:-}" = --prefix ]; then
  [ -f "$WINEPREFIX/system.reg" ] || { echo "wine-run: the Wine prefix $WINEPREFIX could not be made" >&2; exit 1; }
  echo "$WINEPREFIX"
  exit 0
fi
exec "$wine" "$@"
