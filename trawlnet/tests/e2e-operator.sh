#!/usr/bin/env bash
# What the operator is told, with the narration kept in a file as a procedure
# keeps it: every change to the networks searched has its own line on
# standard error (a list file that names no network, an entry that is not an
# address or whose broadcast address is its own address, networks beyond the
# fifth), and list files as Windows saves them (UTF-16 with its mark, UTF-8
# with its mark) are read as their text. In namespace pairs (see
# netns-lib.sh) made for this run alone and always removed. Needs root;
# otherwise it says SKIPPED and exits 77 (a skip for CTest).
# Usage: e2e-operator.sh TRAWLNET DEVSIM [RUNNER...]: RUNNER, when given,
# starts the finder (Wine, for the Windows build); the scenarios that need
# adapters of their own then run natively only.
set -uo pipefail
trawlnet=$(realpath "$1")
devsim=$(realpath "$2") || { echo "no device simulator at $2 (build it natively first)"; exit 1; }
runner=("${@:3}")

source "$(dirname "$0")/netns-lib.sh"
require_namespaces
command -v iconv >/dev/null || skip "iconv is not installed"
finder_ns=tof-$$
device_ns=tod-$$
cleanup_extra() {
  if [ -n "${wineserver:-}" ]; then ip netns exec tof-$$ "$wineserver" -k 2>/dev/null; fi
}
setup_pair "$finder_ns" "$device_ns"
eol=$'\n'
if [ ${#runner[@]} -gt 0 ]; then start_wine "$finder_ns"; fi

# A device on each network of the pair.
start_both_sims() {
  start_sim "$1-a" --listen 198.51.100.255 --device 198.51.100.10
  start_sim "$1-b" --listen 203.0.113.255 --device 203.0.113.20
}
device_list() { cat "$work/$1.found"; printf .; }

echo "== a list file that names no network (a typo): the adapter list, and a line on stderr"
printf 'LAN: 198.51.100.1 255.255.255.0\r\n' >"$work/typo.txt"
start_both_sims typo
run_finder typo typo.txt typo.found
expect_eq "typo: status" 0 "$status"
expect_eq "typo: stderr" \
  'trawlnet: the network list file "typo.txt" names no network; the adapter list is searched instead' \
  "$(cat "$work/typo.err")"
# The fallback itself is intended: the devices of every adapter are listed.
expect_eq "typo: device list" "198.51.100.10 ${eol}203.0.113.20 ${eol}." "$(device_list typo)"

# UTF-16 as Notepad and PowerShell 5 write it: the mark, then CR LF lines.
# 'К' (U+041A) holds the byte 0x1A, which Windows' text mode takes for the
# end of the file; the emoji is a surrogate pair.
utf16() {  # encoding (LE or BE), file; the text on standard input
  case $1 in LE) printf '\377\376' ;; BE) printf '\376\377' ;; esac >"$2"
  sed 's/$/\r/' | iconv -f UTF-8 -t "UTF-16$1" >>"$2"
}
for entry in "LE:Кабинет:198.51.100.1:198.51.100.10" "BE:Büro 😀:203.0.113.1:203.0.113.20"; do
  IFS=: read -r order label local device <<<"$entry"
  name=utf16-$order
  stop_sims
  echo "== a list file in UTF-16 $order naming one network: only that network"
  printf '# Сети\n%s : %s 255.255.255.0\n' "$label" "$local" | utf16 "$order" "$work/$name.txt"
  start_both_sims "$name"
  run_finder "$name" "$name.txt" "$name.found"
  expect_eq "$name: status" 0 "$status"
  expect_eq "$name: stderr" "" "$(cat "$work/$name.err")"
  expect_eq "$name: device list" "$device ${eol}." "$(device_list "$name")"
  grep -qxF "$label : $local 255.255.255.0" "$work/$name.out" || fail "$name: the line is not echoed in UTF-8"
done

stop_sims
echo "== a list file in UTF-8 with its mark: the mark is not part of the text"
printf '\357\273\277lab : 198.51.100.1 255.255.255.0\r\n' >"$work/utf8-mark.txt"
start_sim utf8-mark --listen 198.51.100.255 --device 198.51.100.10
run_finder utf8-mark utf8-mark.txt utf8-mark.found
expect_eq "utf8-mark: status" 0 "$status"
expect_eq "utf8-mark: device list" "198.51.100.10 ${eol}." "$(device_list utf8-mark)"
expect_eq "utf8-mark: echo" "lab : 198.51.100.1 255.255.255.0" "$(grep -m1 'lab : ' "$work/utf8-mark.out")"

stop_sims
echo "== entries that cannot be searched: each a line on stderr, no query to the finder itself"
printf '%s\r\n' 'router : gateway 255.255.255.0' 'self : 198.51.100.1 255.255.255.255' \
  'lab : 203.0.113.1 255.255.255.0' >"$work/useless.txt"
start_both_sims useless
run_finder useless useless.txt useless.found
expect_eq "useless: status" 0 "$status"
expect_eq "useless: stderr" \
  "$(printf '%s\n' 'trawlnet: entry 0 skipped: its address "gateway" is not an address' \
    'trawlnet: network 198.51.100.1 (broadcast 198.51.100.1) left out: its broadcast address is its own address')" \
  "$(cat "$work/useless.err")"
expect_eq "useless: device list" "203.0.113.20 ${eol}." "$(device_list useless)"
expect_eq "useless: windows" 1 "$(windows useless | wc -l)"

if [ ${#runner[@]} -gt 0 ]; then
  echo "SKIPPED: adapters of their own: run natively only"
  finish
fi

# Interfaces that come before the pair's fa and fb in the adapter list, each
# linked to a peer in the device namespace that has no address.
extra_links=()
links_before_pair() {
  local spec
  for spec in "${extra_links[@]}"; do
    ip -n "$1" link add "${spec%%=*}" type veth peer name "${spec%%=*}p" netns "$2" &&
      ip -n "$1" addr add "${spec#*=}" dev "${spec%%=*}" &&
      ip -n "$1" link set "${spec%%=*}" up && ip -n "$2" link set "${spec%%=*}p" up || return 1
  done
}
# Runs the finder without arguments in a pair of its own with extra_links.
run_with_links() {
  local name=$1
  stop_sims
  finder_ns=tof-$$-$name device_ns=tod-$$-$name
  setup_pair "$finder_ns" "$device_ns"
  start_both_sims "$name"
  # Until the extra links have a carrier, the finder would pass them over.
  for _ in $(seq 50); do
    ip -n "$finder_ns" link show up | grep -c LOWER_UP | grep -qx $((${#extra_links[@]} + 3)) && break
    sleep 0.1
  done
  run_finder "$name"
  (cd "$work" && console_devices "$name" >"$name.found")
}

echo "== five virtual adapters before the LAN: the LAN is left out, with a line on stderr"
extra_links=(v1=198.51.100.201/30 v2=198.51.100.205/30 v3=198.51.100.209/30 v4=198.51.100.213/30 v5=198.51.100.217/30)
run_with_links six
expect_eq "six: status" 0 "$status"
expect_eq "six: stderr" \
  "$(printf '%s\n' 'trawlnet: network 198.51.100.1 (broadcast 198.51.100.255) left out: only 5 networks are searched' \
    'trawlnet: network 203.0.113.1 (broadcast 203.0.113.255) left out: only 5 networks are searched')" \
  "$(cat "$work/six.err")"
expect_eq "six: windows" 5 "$(windows six | wc -l)"

echo "== a /32 adapter (a VPN's) and the upper address of a /31: no entry, a line on stderr each"
extra_links=(vpn=198.51.100.250/32 p2p=203.0.113.201/31)
run_with_links point
expect_eq "point: status" 0 "$status"
expect_eq "point: stderr" \
  "$(printf '%s\n' \
    'trawlnet: network 198.51.100.250 (broadcast 198.51.100.250) left out: its broadcast address is its own address' \
    'trawlnet: network 203.0.113.201 (broadcast 203.0.113.201) left out: its broadcast address is its own address')" \
  "$(cat "$work/point.err")"
expect_eq "point: devices on the console" "$(printf '198.51.100.10 \n203.0.113.20 \n.')" "$(device_list point)"
expect_eq "point: windows" 2 "$(windows point | wc -l)"

finish
