#!/usr/bin/env bash
# Installs the Debian packages named as arguments that are not installed yet.
# When another apt or dpkg holds its lock (an unattended upgrade, a second
# install), it waits for it, at most APT_LOCK_WAIT seconds (default 300),
# instead of failing at once.
set -euo pipefail
missing=()
for pkg in "$@"; do
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); elif command -v sudo >/dev/null; then sudo=(sudo); else
  echo "error: need root (or sudo) to install: ${missing[*]}" >&2; exit 1
fi
lock_wait=${APT_LOCK_WAIT:-300}
[[ $lock_wait =~ ^[0-9]+$ ]] || { echo "APT_LOCK_WAIT: '$lock_wait' is not a number of seconds" >&2; exit 2; }
export DEBIAN_FRONTEND=noninteractive

# apt-get waits for dpkg's locks by itself when told how long
# (DPkg::Lock::Timeout), but not for the lock of the package lists that
# `apt-get update` takes: that one is tried again here, every 5 s.
retry_pause=5
waited=0
while ! output=$("${sudo[@]}" apt-get update -qq 2>&1); do
  if ! grep -q 'Could not get lock' <<<"$output" || [ $waited -ge "$lock_wait" ]; then
    echo "$output" >&2
    exit 1
  fi
  [ $waited -eq 0 ] && echo "Another apt holds the package lists; waiting for it (at most ${lock_wait} s)"
  sleep $retry_pause
  waited=$((waited + retry_pause))
done
[ -z "$output" ] || echo "$output"
remaining=$((lock_wait > waited ? lock_wait - waited : 0))
"${sudo[@]}" apt-get install -y -qq --no-install-recommends -o DPkg::Lock::Timeout="$remaining" "${missing[@]}"
