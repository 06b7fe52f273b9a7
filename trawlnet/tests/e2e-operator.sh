#!/usr/bin/env bash
# What the operator is told, with the narration kept in a file as a procedure
# keeps it: every list line that names a network that is not searched has
# its own line on standard error (its number, its text and why), a list file
# that names no network falls back to the adapters with a line, one whose
# networks are all left out searches nothing, and the operator's list is
# never emptied for the device list. List files as Windows saves them
# (UTF-16 with its mark, UTF-8 with its mark, a stray Ctrl+Z) are read as
# their text; a pipe, a FIFO or /dev/stdin from its first byte. A message on
# the narration's own terminal starts on a line of its own, and with both in
# one file each message follows the narration before it. In namespace pairs
# (see netns-lib.sh) made for this run alone and always removed. Needs root;
# otherwise it says SKIPPED and exits 77 (a skip for CTest).
# Usage: e2e-operator.sh PART TRAWLNET DEVSIM [RUNNER...]: PART is lists,
# files or machine (below; CTest runs them side by side); RUNNER, when given,
# starts the finder (Wine, for the Windows build), and the part machine then
# says SKIPPED: it runs natively only.
set -uo pipefail
source "$(dirname "$0")/../../cmake/contain.sh"
contain "$@"
part=$1
trawlnet=$(realpath "$2")
devsim=$(realpath "$3") || { echo "no device simulator at $3 (build it natively first)"; exit 1; }
runner=("${@:4}")

source "$(dirname "$0")/netns-lib.sh"
case $part in lists | files | machine) ;; *) echo "unknown part '$part' (lists, files or machine)"; exit 2 ;; esac
if [ "$part" = machine ] && [ ${#runner[@]} -gt 0 ]; then
  # Wine's bind takes an address this machine does not have; Windows refuses
  # it (WSAEADDRNOTAVAIL), which the unit tests play (ExchangeBind.*).
  skip "a local address that is not this machine's (Wine binds to it), adapters, a host name, pipes and a terminal of their own: run natively only"
fi
require_namespaces
command -v iconv >/dev/null || skip "iconv is not installed"
finder_ns=tof-$$
device_ns=tod-$$
setup_pair "$finder_ns" "$device_ns"
eol=$'\n'
if [ ${#runner[@]} -gt 0 ]; then start_wine "$finder_ns"; fi

# A device on each network of the pair.
start_both_sims() {
  start_sim "$1-a" --listen 198.51.100.255 --device 198.51.100.10
  start_sim "$1-b" --listen 203.0.113.255 --device 203.0.113.20
}
device_list() { cat "$work/$1.found"; printf .; }

# A list file as written: encodings, every line not searched, the order of
# the messages in one file.
part_lists() {
  echo "== a list file of headers only: the adapter list, and a line on stderr"
  printf 'networks of the lab\r\n\r\n' >"$work/headers.txt"
  start_both_sims headers
  run_finder headers headers.txt headers.found
  expect_eq "headers: status" 0 "$status"
  expect_eq "headers: stderr" \
    'trawlnet: the network list file "headers.txt" names no network; the adapter list is searched instead' \
    "$(cat "$work/headers.err")"
  # The fallback itself is intended: the devices of every adapter are listed.
  expect_eq "headers: device list" "198.51.100.10 ${eol}203.0.113.20 ${eol}." "$(device_list headers)"

  stop_sims
  echo "== a list file whose one line is a typo: nothing searched (not the adapters), said, status 2"
  printf 'LAN: 198.51.100.1 255.255.255.0\r\n' >"$work/typo.txt"
  start_both_sims typo
  run_finder typo typo.txt typo.found
  expect_eq "typo: status" 2 "$status"
  expect_eq "typo: stderr" "$(printf '%s\n' \
    'trawlnet: line 1 of the network list file "typo.txt" is not searched: not in the form LABEL : ADDRESS MASK: "LAN: 198.51.100.1 255.255.255.0"' \
    'trawlnet: the network list file "typo.txt" names no network that can be searched; no network is searched')" \
    "$(cat "$work/typo.err")"
  expect_eq "typo: windows" 0 "$(windows typo | wc -l)"
  grep -q 'query from' "$work/typo-a.log" "$work/typo-b.log" && fail "typo: a device was queried"

  stop_sims
  echo "== typos beside a good line: each said, none searched, the good network searched, status 2"
  # Each a line the operator meant for 203.0.113.0/24 written wrong: a
  # separator without its blanks or with tabs, a mask inside a word (which
  # would still read 255.255.255.0 if taken from inside it), a label of
  # blanks, a label in the piece before (255 bytes, then blanks and the
  # separator).
  y255=$(printf 'y%.0s' {1..255})
  typo_rows=("LAN 2: 203.0.113.1 255.255.255.0|not in the form LABEL : ADDRESS MASK|"
    "LAN 3 :	203.0.113.1 255.255.0.0|not in the form LABEL : ADDRESS MASK|"
    "LAN 4	:	203.0.113.1 255.255.255.0|not in the form LABEL : ADDRESS MASK|"
    "LAN 5:203.0.113.1 255.255.255.0|not in the form LABEL : ADDRESS MASK|"
    "LAN 6 : 203.0.113.1 x255.255.255.0|no mask (255.x.x.x) after the address|"
    "LAN 7 : 203.0.113.1 mask=255.255.255.0|no mask (255.x.x.x) after the address|"
    "LAN 8 : 203.0.113.1 2255.255.255.0|no mask (255.x.x.x) after the address|"
    "   : 203.0.113.1 255.255.255.0|it has no label|"
    "	 : 203.0.113.1 255.255.255.0|it has no label|"
    "${y255}  : 203.0.113.1 255.255.255.0|longer than 255 bytes|  : 203.0.113.1 255.255.255.0")
  {
    for row in "${typo_rows[@]}"; do printf '%s\r\n' "${row%%|*}"; done
    printf 'lab : 198.51.100.1 255.255.255.0\r\n'
  } >"$work/typos.txt"
  expected_typos=$(
    n=0
    for row in "${typo_rows[@]}"; do
      n=$((n + 1))
      IFS='|' read -r line reason piece <<<"$row"
      shown=${piece:-$line}
      printf 'trawlnet: line %s of the network list file "typos.txt" is not searched: %s: "%s"\n' "$n" "$reason" \
        "${shown//$'\t'/\\x09}"
    done
  )
  start_both_sims typos
  run_finder typos typos.txt typos.found
  expect_eq "typos: status" 2 "$status"
  expect_eq "typos: stderr" "$expected_typos" "$(cat "$work/typos.err")"
  expect_eq "typos: device list" "198.51.100.10 ${eol}." "$(device_list typos)"
  expect_eq "typos: windows" 1 "$(windows typos | wc -l)"
  grep -q 'query from' "$work/typos-b.log" && fail "typos: a network of a typo was queried"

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
    expect_eq "$name: stderr" \
      "trawlnet: line 1 of the network list file \"$name.txt\" is a comment, not searched: \"# \\xd0\\xa1\\xd0\\xb5\\xd1\\x82\\xd0\\xb8\"" \
      "$(cat "$work/$name.err")"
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
  echo "== every list line not searched: one line on stderr each, with its number, text and reason"
  # Entries 0 to 2 are unset (no address), 3 and 4 the two networks; the
  # sixth and seventh networks named are left out, also one that is no address.
  printf '%s\r\n' '# networks (a note)' 'LAN 2 : 203.0.113.1' 'x :  198.51.100.1 255.255.255.0' \
    'gw : gateway.example.net 255.255.255.0' 'all : 255.255.255.255 255.255.255.0' \
    'typo : 198.51.100.1 255.255.255.O' 'vpn : 198.51.100.1 255.255.255.255' 'p2p : 203.0.113.1 255.255.255.254' \
    'lab : 198.51.100.1 255.255.255.0' 'lan : 203.0.113.1 255.255.255.0' 'more : 203.0.113.1 255.255.255.0' \
    'bad : router 255.255.255.0' >"$work/useless.txt"
  useless_err() {
    local n=$1 reason=$2
    printf 'trawlnet: line %s of the network list file "useless.txt" is not searched: %s: "%s"\n' "$n" "$reason" \
      "$(sed -n "${n}s/\r\$//p" "$work/useless.txt")"
  }
  expected_useless=$(
    echo 'trawlnet: line 1 of the network list file "useless.txt" is a comment, not searched: "# networks (a note)"'
    useless_err 2 'no mask (255.x.x.x) after the address'
    useless_err 3 'no address after the separator'
    useless_err 4 'its address "gateway.example.net" is not an address'
    useless_err 5 "its address 255.255.255.255 is not a host's address"
    useless_err 6 'its mask "255.255.255.O" is not a mask'
    useless_err 7 'its broadcast address is its own address'
    useless_err 8 'its broadcast address is its own address'
    useless_err 11 'only 5 networks are searched'
    useless_err 12 'only 5 networks are searched'
  )
  start_both_sims useless
  run_finder useless useless.txt useless.found
  expect_eq "useless: status" 2 "$status"
  expect_eq "useless: stderr" "$expected_useless" "$(cat "$work/useless.err")"
  expect_eq "useless: device list" "198.51.100.10 ${eol}203.0.113.20 ${eol}." "$(device_list useless)"
  expect_eq "useless: windows" 2 "$(windows useless | wc -l)"

  stop_sims
  echo "== CR line ends (an old Macintosh editor's): every line is read"
  printf 'LAN 1 : 198.51.100.1 255.255.255.0\rLAN 2 : 203.0.113.1 255.255.255.0\r' >"$work/cr-only.txt"
  start_both_sims cr-only
  run_finder cr-only cr-only.txt cr-only.found
  expect_eq "cr-only: status" 0 "$status"
  expect_eq "cr-only: stderr" "" "$(cat "$work/cr-only.err")"
  expect_eq "cr-only: device list" "198.51.100.10 ${eol}203.0.113.20 ${eol}." "$(device_list cr-only)"

  stop_sims
  echo "== a commented-out network: echoed, said, never searched; the others are"
  printf '%s\r\n' '# LAN B : 203.0.113.1 255.255.255.0' 'LAN A : 198.51.100.1 255.255.255.0' \
    '  ; old : 203.0.113.1 255.255.255.0' >"$work/comments.txt"
  start_both_sims comments
  run_finder comments comments.txt comments.found
  expect_eq "comments: status" 0 "$status"
  expect_eq "comments: stderr" \
    "$(printf '%s\n' \
      'trawlnet: line 1 of the network list file "comments.txt" is a comment, not searched: "# LAN B : 203.0.113.1 255.255.255.0"' \
      'trawlnet: line 3 of the network list file "comments.txt" is a comment, not searched: "  ; old : 203.0.113.1 255.255.255.0"')" \
    "$(cat "$work/comments.err")"
  expect_eq "comments: device list" "198.51.100.10 ${eol}." "$(device_list comments)"
  expect_eq "comments: windows" 1 "$(windows comments | wc -l)"

  stop_sims
  echo "== the same with the narration and stderr in one file (> out 2>&1): each line after its list line's narration"
  start_both_sims combined
  (cd "$work" && ip netns exec "$finder_ns" "${runner[@]}" "$trawlnet" useless.txt combined.found >combined.out 2>&1)
  expect_eq "combined: status" 2 "$?"
  sed -i 's/\r$//' "$work/combined.out"
  expect_eq "combined: the stderr lines" "$expected_useless" "$(grep '^trawlnet: ' "$work/combined.out")"
  # Each message comes after the echo of its line and before the echo of the
  # next line, or (for the last line) before the host name.
  awk -v list="$work/useless.txt" '
    BEGIN { while ((getline l < list) > 0) { sub(/\r$/, "", l); echo[++n] = l } }
    /^trawlnet: line / { m = $3; if (!(seen[m] && !seen[m + 1])) { print "misplaced: " $0; bad = 1 } next }
    /^Host name is: / { seen[n + 1] = 1 }
    { for (i = 1; i <= n; i++) if ($0 == echo[i]) seen[i] = 1 }
    END { exit bad }' "$work/combined.out" || fail "combined: a message is not after the narration written before it"
}

# Lists whose networks are all left out, bytes that end a file in text mode,
# the device list file named as the network list file.
part_files() {
  # A file whose networks are all left out: the operator's list limits where
  # queries go, so nothing is searched (not the adapters), and stderr says so.
  # Each line is refused aloud: no query goes where the operator did not
  # mean one (a typo that still converts, an address no host has, a line
  # whose words the 255-byte cut splits, a commented-out network).
  y225=$(printf 'y%.0s' {1..225})
  only_rows=("vpn|vpn : 198.51.100.1 255.255.255.255|its broadcast address is its own address" \
    "p2p|p2p : 203.0.113.1 255.255.255.254|its broadcast address is its own address" \
    'typo|lab : 198.51.100.1 255.255.255.O|its mask "255.255.255.O" is not a mask' \
    'mask-typo|LAN 1 : 198.51.100.1 255.255.225.0|its mask "255.255.225.0" is not a mask' \
    'mask-bit|lab : 203.0.113.17 255.255.255.15|its mask "255.255.255.15" is not a mask' \
    "zero-address|z : 0.0.0.0 255.255.255.0|its address 0.0.0.0 is not a host's address" \
    "mask-as-address|lb : 255.255.255.0 255.255.255.0|its address 255.255.255.0 is not a host's address" \
    'no-label| : 203.0.113.1 255.255.255.0|it has no label' \
    "cut-separator|${y225}yyyyyyyyyyyyyyyyyyyyyyyyyyyy : 203.0.113.1 255.255.255.0|longer than 255 bytes" \
    "cut-mask|${y225} : 198.51.100.1 255.255.255.255|longer than 255 bytes" \
    "cut-address|${y225}yyyyyyyyyyyyyyyyyyyyy : 198.51.100.1 255.255.255.0|longer than 255 bytes" \
    'comment|# LAN B : 203.0.113.1 255.255.255.0|comment' \
    'comment-semicolon|	; LAN B : 203.0.113.1 255.255.255.0|comment')
  for entry in "${only_rows[@]}"; do
    IFS='|' read -r name line reason <<<"$entry"
    stop_sims
    echo "== a list file whose only network is left out ($name): nothing is searched"
    printf '%s\r\n' "$line" >"$work/only-$name.txt"
    start_both_sims "only-$name"
    run_finder "only-$name" "only-$name.txt" "only-$name.found"
    # The line as the message shows it: its piece of 255 bytes, a tab as \x09.
    shown=${line:0:255}
    shown=${shown//$'\t'/\\x09}
    first="trawlnet: line 1 of the network list file \"only-$name.txt\" is not searched: $reason: \"$shown\""
    [ "$reason" = comment ] &&
      first="trawlnet: line 1 of the network list file \"only-$name.txt\" is a comment, not searched: \"$shown\""
    # Left out on purpose (a comment): 0; any other line not searched: 2.
    expect_eq "only-$name: status" "$([ "$reason" = comment ] && echo 0 || echo 2)" "$status"
    expect_eq "only-$name: stderr" \
      "$(printf '%s\n' \
        "$first" \
        "trawlnet: the network list file \"only-$name.txt\" names no network that can be searched; no network is searched")" \
      "$(cat "$work/only-$name.err")"
    expect_eq "only-$name: windows" 0 "$(windows "only-$name" | wc -l)"
    grep -q 'query from' "$work/only-$name-a.log" "$work/only-$name-b.log" && fail "only-$name: a device was queried"
    expect_eq "only-$name: device list" "." "$(device_list "only-$name")"
  done

  # Windows' text mode takes a byte 0x1A (Ctrl+Z) for the end of a file: list
  # files are read in binary mode, so it is a byte like any other.
  for entry in "ansi:Ctrl+Z \x1a here" "utf8:B\xc3\xbcro \x1a"; do
    name=ctrl-z-${entry%%:*}
    stop_sims
    echo "== a list file holding a byte 0x1A ($name): read to its end"
    printf "${entry#*:}\r\nlab : 198.51.100.1 255.255.255.0\r\n" >"$work/$name.txt"
    start_both_sims "$name"
    run_finder "$name" "$name.txt" "$name.found"
    expect_eq "$name: status" 0 "$status"
    expect_eq "$name: stderr" "" "$(cat "$work/$name.err")"
    expect_eq "$name: device list" "198.51.100.10 ${eol}." "$(device_list "$name")"
  done

  # The device list file is never the network list file, by any name: the
  # list stays whole, the devices go to the console, status 1.
  mkdir -p "$work/sub"
  printf 'lab : 198.51.100.1 255.255.255.0\r\n' >"$work/same.txt"
  cp "$work/same.txt" "$work/same.orig"
  ln "$work/same.txt" "$work/hard.txt"
  ln -s same.txt "$work/soft.txt"
  same_names=(same.txt hard.txt soft.txt)
  if [ ${#runner[@]} -gt 0 ]; then
    # What Windows resolves to the same file: .\ and another letter case.
    same_names+=('.\same.txt' 'sub\..\same.txt' SAME.TXT)
  else
    same_names+=(./same.txt sub/../same.txt)
  fi
  stop_sims
  start_sim same --listen 198.51.100.255 --device 198.51.100.10 --queries ${#same_names[@]}
  for i in "${!same_names[@]}"; do
    device_file=${same_names[$i]}
    echo "== the device list file is the network list file: $device_file"
    run_finder "same-$i" same.txt "$device_file"
    expect_eq "same $device_file: status" 1 "$status"
    expect_eq "same $device_file: stderr" \
      "trawlnet: cannot create the device list file \"$device_file\": it is the network list file" \
      "$(cat "$work/same-$i.err")"
    cmp -s "$work/same.txt" "$work/same.orig" || fail "same $device_file: the network list file changed"
    expect_eq "same $device_file: devices on the console" "198.51.100.10 " "$(console_devices "same-$i")"
  done
  [ -e "$work/SAME.TXT" ] && fail "same: a file SAME.TXT was made"

  # No file of a run destroys another: the device list file is not the file
  # standard output or standard error writes to, and a network list file
  # that is (emptied by the redirection before the run) is not read. Under
  # Wine through its cmd, which redirects as cmd.exe does (a handle that a
  # Unix shell redirected cannot be identified under Wine).
  local finder=("$trawlnet") null=/dev/null
  if [ ${#runner[@]} -gt 0 ]; then
    cp "$trawlnet" "$work/trawlnet.exe"
    finder=("${runner[@]}" cmd /c trawlnet.exe) null=NUL
  fi
  redirected() {  # name, the arguments and redirections as one command line
    local name=$1 line=$2
    if [ ${#runner[@]} -gt 0 ]; then
      (cd "$work" && timeout -s KILL 120 ip netns exec "$finder_ns" "${finder[@]}" $line)
    else
      (cd "$work" && timeout -s KILL 60 ip netns exec "$finder_ns" sh -c "exec \"\$0\" $line" "$trawlnet")
    fi
    status=$?
    sed -i 's/\r$//' "$work"/"$name".* 2>/dev/null
  }
  printf 'lab : 198.51.100.1 255.255.255.0\r\n' >"$work/nets-out.txt"
  stop_sims
  start_sim redirect --listen 198.51.100.255 --device 198.51.100.10 --queries 4
  echo "== the device list file is standard output's file (> found.txt): refused, the devices on the console"
  redirected to-stdout "same.txt to-stdout.found >to-stdout.found 2>to-stdout.err"
  expect_eq "to-stdout: status" 1 "$status"
  expect_eq "to-stdout: stderr" "trawlnet: cannot create the device list file \"to-stdout.found\": it is the file standard output writes to; the devices are listed on the console" "$(cat "$work/to-stdout.err")"
  cp "$work/to-stdout.found" "$work/to-stdout.out"
  expect_eq "to-stdout: the devices in the narration" "198.51.100.10 " "$(console_devices to-stdout)"
  echo "== the device list file is standard error's file (2> found.txt): refused, the devices on the console"
  redirected to-stderr "same.txt to-stderr.found 2>to-stderr.found >to-stderr.out"
  expect_eq "to-stderr: status" 1 "$status"
  expect_eq "to-stderr: stderr" "trawlnet: cannot create the device list file \"to-stderr.found\": it is the file standard error writes to; the devices are listed on the console" "$(cat "$work/to-stderr.found")"
  expect_eq "to-stderr: devices on the console" "198.51.100.10 " "$(console_devices to-stderr)"
  echo "== the network list file is standard output's file (> nets.txt, emptied): nothing read or sent"
  redirected list-stdout "nets-out.txt list-stdout.found >nets-out.txt 2>list-stdout.err"
  expect_eq "list-stdout: status" 1 "$status"
  expect_eq "list-stdout: stderr" "trawlnet: cannot read the network list file \"nets-out.txt\": it is the file standard output writes to" "$(cat "$work/list-stdout.err")"
  grep -q 'start reception' "$work/nets-out.txt" && fail "list-stdout: a network was searched"
  [ -e "$work/list-stdout.found" ] && fail "list-stdout: a device list file was made"
  echo "== a device as the device list file and as standard output: allowed"
  redirected to-null "same.txt $null >$null 2>to-null.err"
  expect_eq "to-null: status" 0 "$status"
  expect_eq "to-null: stderr" "" "$(cat "$work/to-null.err")"
  if [ ${#runner[@]} -eq 0 ]; then
    echo "== /dev/stdout as the device list file, standard output a file: refused"
    redirected dev-stdout "same.txt /dev/stdout >dev-stdout.out 2>dev-stdout.err"
    expect_eq "dev-stdout: status" 1 "$status"
    expect_eq "dev-stdout: stderr" "trawlnet: cannot create the device list file \"/dev/stdout\": it is the file standard output writes to; the devices are listed on the console" "$(cat "$work/dev-stdout.err")"
    expect_eq "dev-stdout: the devices in the narration" "198.51.100.10 " "$(console_devices dev-stdout)"

    echo "== a list file that never ends (/dev/zero): read up to its bound, refused, nothing sent"
    (cd "$work" && timeout -s KILL 60 ip netns exec "$finder_ns" "$trawlnet" /dev/zero zero-list.found \
      >zero-list.out 2>zero-list.err)
    expect_eq "zero-list: status" 1 "$?"
    expect_eq "zero-list: stderr" \
      'trawlnet: cannot read the network list file "/dev/zero": it holds more than 1048576 bytes of text' \
      "$(cat "$work/zero-list.err")"
    [ -e "$work/zero-list.found" ] && fail "zero-list: a device list file was made"
  fi

  stop_sims
  echo "== a device as both the network list file and the device list file ($null $null): allowed"
  start_both_sims null-both
  redirected null-both "$null $null >null-both.out 2>null-both.err"
  expect_eq "null-both: status" 0 "$status"
  expect_eq "null-both: stderr" \
    "trawlnet: the network list file \"$null\" names no network; the adapter list is searched instead" \
    "$(cat "$work/null-both.err")"
  expect_eq "null-both: windows" 2 "$(windows null-both | wc -l)"
}

# What needs this machine as it is: a local address that is not its own,
# pipes, a terminal, the host name and the adapters (native only: under Wine
# each namespace would need a server of its own). Its scenarios run side by
# side, each in a namespace pair of its own (launch); the checks follow once
# all are done.
part_machine() {
  scenario_bind() {
    start_sim bind --listen 198.51.100.255 --device 198.51.100.10
    run_finder bind bind.txt bind.found
  }

  # A list file that is a pipe, a FIFO or /dev/stdin cannot be rewound: it is
  # read from its first byte, in any encoding.
  scenario_pipe() {
    local how=$1
    start_both_sims "pipe-$how"
    cd "$work" || return
    run() { timeout -s KILL 30 ip netns exec "$finder_ns" "$trawlnet" "$@" >"pipe-$how.out" 2>"pipe-$how.err"; }
    case $how in
      process-substitution) run <(cat pipe.txt) "pipe-$how.found" ;;
      stdin) cat pipe.txt | run /dev/stdin "pipe-$how.found" ;;
      stdin-utf16) cat pipe16.txt | run /dev/stdin "pipe-$how.found" ;;
      fifo) timeout -s KILL 30 cat pipe.txt >list.fifo & run list.fifo "pipe-$how.found" ;;
    esac
    echo $? >"pipe-$how.status"
  }

  # On one terminal (a pty of script) a message after narration that left the
  # cursor in mid-line (a failed send) starts on a line of its own; with
  # stderr in a file the screen shows the narration as it always was.
  # 198.255.255.255 has no route in the namespace: the send fails at once.
  scenario_pty() {
    local redirect=$1 name=$2
    start_sim "$name" --listen 198.51.100.255 --device 198.51.100.10
    (cd "$work" && timeout -s KILL 60 ip netns exec "$finder_ns" \
      script -qfec "$(printf '%q ' "$trawlnet") pty.txt $redirect" /dev/null >"$name.screen" </dev/null)
  }

  # Standard output and standard error in one file or one pipe (> out 2>&1,
  # 2>&1 | ...): a message after narration that left the line open (a failed
  # send) starts on a line of its own there too, so grep '^trawlnet:' finds it.
  scenario_glued() {
    local how=$1
    start_sim "glued-$how" --listen 198.51.100.255 --device 198.51.100.10
    cd "$work" || return
    case $how in
      file) timeout -s KILL 60 ip netns exec "$finder_ns" "$trawlnet" pty.txt >glued-file.out 2>&1 ;;
      pipe) timeout -s KILL 60 ip netns exec "$finder_ns" "$trawlnet" pty.txt 2>&1 | cat >glued-pipe.out ;;
    esac
    echo $? >"glued-$how.status"
  }

  # A disk that fills in mid-line (a tmpfs of one page in a mount namespace of
  # its own): the device list keeps its whole lines, the rest goes to the
  # console. The first network's device fits; 300 replies on the second do not.
  scenario_disk() {
    start_sim disk-b --listen 203.0.113.255 --device 203.0.113.20
    start_sim disk-a --listen 198.51.100.255 --devices 198.51.100.10 3 --replies 100
    mkdir -p "$work/disk"
    (cd "$work" && timeout -s KILL 60 ip netns exec "$finder_ns" unshare --mount sh -c \
      'mount -t tmpfs -o size=4k tmpfs disk && "$0" disk.txt disk/found.txt >disk.out 2>disk.err; s=$?;
       cp disk/found.txt disk.found; exit $s' "$trawlnet")
    echo $? >"$work/disk.status"
  }

  # An adapter list that the system cannot give (getifaddrs fails: strace
  # makes its netlink read fail) ends the run with the reason, status 1.
  # LeakSanitizer cannot run under a tracer: it stays off for this run.
  scenario_adapters() {
    start_both_sims adapters
    (cd "$work" && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
      timeout -s KILL 60 ip netns exec "$finder_ns" strace -f -o /dev/null -e trace=recvmsg \
      -e inject=recvmsg:error=EPERM "$trawlnet" notes.txt >adapters.out 2>adapters.err)
    echo $? >"$work/adapters.status"
  }

  # A wait for replies or a peek at one that fails for good (strace makes
  # every poll, or every recvfrom, fail with a lasting error): the run ends
  # with the reason and status 1, and the next network is not searched.
  # LeakSanitizer cannot run under a tracer: it stays off for this run.
  scenario_receive_fails() {
    local calls=$1 error=$2 name=$3
    start_both_sims "$name"
    (cd "$work" && ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0 \
      timeout -s KILL 60 ip netns exec "$finder_ns" strace -f -o /dev/null -e trace="$calls" \
      -e inject="$calls:error=$error" "$trawlnet" disk.txt "$name.found" >"$name.out" 2>"$name.err")
    echo $? >"$work/$name.status"
  }

  # Without arguments, host addresses beyond the adapters keep broadcast
  # address 0.0.0.0: no query goes there (Linux would deliver it to this host,
  # where a simulator listens on the port), and the narration says so. The
  # host name and its addresses are the namespace's own (a hosts file bound
  # over /etc/hosts in a mount namespace of this run): three addresses of this
  # host (lo holds 127.0.0.0/8), of which the adapters fa and fb take entries
  # 0 and 1; the third keeps broadcast address 0.0.0.0.
  scenario_zero() {
    start_both_sims zero
    # Hears every query that reaches this host (the broadcasts loop back too).
    ip netns exec "$finder_ns" "$devsim" --timeout "$sim_last_resort" --listen 0.0.0.0 --device 127.0.0.1 --silent --queries 9 \
      >"$work/zero-self.log" 2>&1 &
    sims+=($!)
    for _ in $(seq 50); do grep -q ready "$work/zero-self.log" && break; sleep 0.1; done
    (cd "$work" && timeout -s KILL 60 ip netns exec "$finder_ns" unshare --uts --mount sh -c \
      'mount --bind "$1" /etc/hosts && hostname trawlhost && exec "$2" >zero.out 2>zero.err' sh "$work/hosts" "$trawlnet")
    echo $? >"$work/zero.status"
  }

  printf 'typo : 198.51.100.7 255.255.255.0\r\n' >"$work/bind.txt"
  launch bind scenario_bind
  pipe_list='A : 198.51.100.1 255.255.255.0\r\nLAB : 203.0.113.1 255.255.255.0\r\n'
  printf "$pipe_list" >"$work/pipe.txt"
  printf "$pipe_list" | iconv -f UTF-8 -t UTF-16LE | { printf '\377\376'; cat; } >"$work/pipe16.txt"
  mkfifo "$work/list.fifo"
  pipes=(process-substitution stdin stdin-utf16 fifo)
  for how in "${pipes[@]}"; do launch "pipe-$how" scenario_pipe "$how"; done
  printf 'nowhere : 198.51.100.1 255.0.0.0\nlab : 198.51.100.1 255.255.255.0\n' >"$work/pty.txt"
  have_script=$(command -v script)
  if [ -n "$have_script" ]; then
    launch pty scenario_pty "" pty
    launch pty-2 scenario_pty "2>pty-2.err" pty-2
  fi
  launch glued-file scenario_glued file
  launch glued-pipe scenario_glued pipe
  printf 'b : 203.0.113.1 255.255.255.0\na : 198.51.100.1 255.255.255.0\n' >"$work/disk.txt"
  printf 'lab\n' >"$work/notes.txt"
  have_strace=$(command -v strace)
  if [ -n "$have_strace" ]; then
    launch adapters scenario_adapters
    launch wait-fails scenario_receive_fails poll,ppoll ENOMEM wait-fails
    launch peek-fails scenario_receive_fails recvfrom EBADF peek-fails
  fi
  have_unshare=$(command -v unshare)
  if [ -n "$have_unshare" ]; then
    launch disk scenario_disk
    printf '127.0.0.1 localhost\n127.0.0.5 trawlhost\n127.0.0.6 trawlhost\n127.0.0.7 trawlhost\n' >"$work/hosts"
    launch zero scenario_zero
  fi
  wait_launched

  echo "== a local address that is not this machine's: said on stderr, no query by any route, status 2"
  expect_eq "bind: status" 2 "$(cat "$work/bind.status")"
  local bind_err='trawlnet: cannot send the query to 198.51.100.255 from 198.51.100.7 (bind): Cannot assign'
  bind_err+=' requested address (error 99); the network is not searched'
  expect_eq "bind: stderr" "$bind_err" "$(cat "$work/bind.err")"
  expect_eq "bind: device list" "." "$(device_list bind)"
  grep -q 'query from' "$work/bind.log" && fail "bind: a query left from the system's choice"
  grep -q '^bind() failed with error code : 99' "$work/bind.out" || fail "bind: the narration's line"

  for how in "${pipes[@]}"; do
    echo "== the network list file read from a pipe ($how): every line"
    expect_eq "pipe-$how: status" 0 "$(cat "$work/pipe-$how.status")"
    expect_eq "pipe-$how: stderr" "" "$(cat "$work/pipe-$how.err")"
    expect_eq "pipe-$how: device list" "198.51.100.10 ${eol}203.0.113.20 ${eol}." "$(device_list "pipe-$how")"
    expect_eq "pipe-$how: entries from the list" 2 "$(grep -c 'local socket address is' "$work/pipe-$how.out")"
  done

  if [ -n "$have_script" ]; then
    echo "== a failed send on one terminal: the message on a line of its own; with stderr in a file, no change"
    message='trawlnet: cannot send the query to 198.255.255.255 (sendto): Network is unreachable (error 101); the network is not searched'
    sed -i 's/\r$//' "$work/pty.screen" "$work/pty-2.screen"
    expect_eq "pty: the line after the failed send" "$message" \
      "$(grep -a -A1 -x 'sendto() failed with error code : 101' "$work/pty.screen" | tail -n +2)"
    grep -qa '^sendto() failed with error code : 101start reception: ' "$work/pty-2.screen" ||
      fail "pty-2: the narration changed: $(grep -a 'sendto' "$work/pty-2.screen")"
    expect_eq "pty-2: stderr" "$message" "$(cat "$work/pty-2.err")"
    grep -qa 'trawlnet:' "$work/pty-2.screen" && fail "pty-2: a message on the screen"
  else
    echo "SKIPPED: one terminal: no script (bsdutils) here"
  fi

  message='trawlnet: cannot send the query to 198.255.255.255 (sendto): Network is unreachable (error 101); the network is not searched'
  for how in file pipe; do
    echo "== a failed send with stdout and stderr in one $how: the message on a line of its own"
    expect_eq "glued-$how: status" 2 "$(cat "$work/glued-$how.status")"
    expect_eq "glued-$how: the line after the failed send" "$message" \
      "$(grep -a -A1 -x 'sendto() failed with error code : 101' "$work/glued-$how.out" | tail -n +2)"
    expect_eq "glued-$how: the message lines" "$message" "$(grep -a '^trawlnet:' "$work/glued-$how.out")"
  done

  if [ -n "$have_strace" ]; then
    echo "== an adapter list the system cannot give: said with its reason, status 1, nothing searched"
    expect_eq "adapters: status" 1 "$(cat "$work/adapters.status")"
    expect_eq "adapters: stderr" "$(printf '%s\n' \
      'trawlnet: the network list file "notes.txt" names no network; the adapter list is searched instead' \
      'trawlnet: cannot read the adapter list: Operation not permitted')" "$(cat "$work/adapters.err")"
    expect_eq "adapters: windows" 0 "$(windows adapters | wc -l)"
  else
    echo "SKIPPED: an adapter list that cannot be read: no strace here"
  fi

  if [ -n "$have_strace" ]; then
    for entry in "wait-fails|wait for|poll|Cannot allocate memory|12" "peek-fails|read|recvfrom|Bad file descriptor|9"; do
      IFS='|' read -r name action call reason code <<<"$entry"
      echo "== $call failing for good ($name): said with its reason, status 1, no later network searched"
      expect_eq "$name: status" 1 "$(cat "$work/$name.status")"
      expect_eq "$name: stderr" \
        "trawlnet: cannot $action a reply to the query to 203.0.113.255 ($call): $reason (error $code); the run ends" \
        "$(cat "$work/$name.err")"
      expect_eq "$name: the narration's last line" "$call() failed with error code : $code" "$(tail -n 1 "$work/$name.out")"
      grep -q 'query from' "$work/$name-a.log" && fail "$name: the network after the failure was searched"
      expect_eq "$name: device list" "." "$(device_list "$name")"
    done
  else
    echo "SKIPPED: a wait or a peek that fails for good: no strace here"
  fi

  if [ -n "$have_unshare" ]; then
    echo "== a disk that fills in mid-line: the device list holds whole lines only"
    expect_eq "disk: status" 1 "$(cat "$work/disk.status")"
    expect_eq "disk: device list" "203.0.113.20 ${eol}." "$(device_list disk)"
    expect_eq "disk: stderr" "trawlnet: cannot write the device list file \"disk/found.txt\": No space left on device; the devices are listed on the console" "$(cat "$work/disk.err")"
    expect_eq "disk: devices on the console" 300 "$(console_devices disk | grep -c '^198\.51\.100\.1[012] $')"
  else
    echo "SKIPPED: a disk that fills: no unshare here"
  fi

  if [ -n "$have_unshare" ]; then
    echo "== host addresses beyond the adapters: no query to 0.0.0.0"
    expect_eq "zero: status" 0 "$(cat "$work/zero.status")"
    grep -q '^Host name is: trawlhost$' "$work/zero.out" || fail "zero: the host name is not the namespace's"
    grep -qx 'no query from 127\.0\.0\.[567]: its broadcast address is 0\.0\.0\.0 ' "$work/zero.out" ||
      fail "zero: no narration of the query not sent"
    grep -q 'query from 127\.' "$work/zero-self.log" && fail "zero: a query went to 0.0.0.0: $(cat "$work/zero-self.log")"
    expect_eq "zero: stderr" "" "$(cat "$work/zero.err")"
    expect_eq "zero: windows" 2 "$(windows zero | wc -l)"
  else
    echo "SKIPPED: host addresses beyond the adapters: no unshare here"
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
}

case $part in
  lists) part_lists ;;
  files) part_files ;;
  machine) part_machine ;;
esac
finish
