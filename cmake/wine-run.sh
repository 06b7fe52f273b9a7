#!/usr/bin/env bash
# Runs a Windows program under Wine: the cross build's test emulator.
# The Wine prefix is made once (under a lock, so parallel tests share it).
set -euo pipefail
wine=${WINE:-/usr/lib/wine/wine64}
[ -x "$wine" ] || wine=$(command -v wine64 || command -v wine || true)
if [ -z "$wine" ]; then echo "wine-run: Wine not found (install the Debian package wine64)" >&2; exit 127; fi
export WINEPREFIX=${WINEPREFIX:-${TMPDIR:-/tmp}/trawlnet-pipmark-wine-$(id -u)}
export WINEDEBUG=${WINEDEBUG:--all}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || "$wine" wineboot -i >/dev/null 2>&1 || true
  ) 9>"$WINEPREFIX.lock"
fi
exec "$wine" "$@"
