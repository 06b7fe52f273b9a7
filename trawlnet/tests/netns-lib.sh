# Shared by the namespace end-to-end scripts (sourced, not run). A namespace
# pair is one finder namespace and one device namespace joined by two veth pairs:
#   finder namespace  fa 198.51.100.1/24  <-veth->  da 198.51.100.10-.12/24  device namespace
#                     fb 203.0.113.1/24   <-veth->  db 203.0.113.20/24
# Nothing leaves these namespaces. They are made only inside the script's
# containment (cmake/contain.sh, which the sourcing script entered first), so
# they, their simulators and Wine servers go with the script however it ends.
# The sourcing script sets: trawlnet, devsim, runner (an array, maybe empty);
# and may define links_before_pair FINDER_NS DEVICE_NS, run by make_pair before
# it links the pair, so that the interfaces it adds come first in the adapter
# list.

source "$(dirname "${BASH_SOURCE[0]}")/../../cmake/wine-prefix.sh" || exit 1

skip() { echo "SKIPPED: $*"; exit 77; }

work=$(mktemp -d)
sims=()
namespaces=()
failures=0

# Ends the simulators this shell started, so that no scenario hears another's.
stop_sims() {
  for pid in "${sims[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  sims=()
}
cleanup() {
  local job
  for job in $(jobs -p); do kill "$job" 2>/dev/null; done
  wait 2>/dev/null
  stop_sims
  wine_stop_server
  for ns in "${namespaces[@]}"; do ip netns del "$ns" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

# Skips the test (77) unless namespaces can be made and entered here: root
# alone is not enough in a container that may not make mount or network
# namespaces (ip netns needs both); and only inside the containment, which
# removes them however the test ends.
require_namespaces() {
  [ "$(id -u)" -eq 0 ] || skip "network namespaces need root"
  ${contained:-false} || skip "no PID and mount namespace of the test's own (unshare) to hold its network namespaces: ${contain_why:-}"
  command -v ip >/dev/null || skip "ip (iproute2) is not installed"
  local probe=tnprobe-$$ why
  why=$(ip netns add "$probe" 2>&1) || skip "cannot create a network namespace: $why"
  why=$(ip netns exec "$probe" true 2>&1) || { ip netns del "$probe"; skip "cannot enter a network namespace: $why"; }
  ip netns del "$probe"
}

# Makes the namespace pair FINDER_NS DEVICE_NS and waits until its links are up.
# Status 2 when no namespace can be made here (a skip), 1 when the pair
# cannot be set up (a failure).
make_pair() {
  local fns=$1 dns=$2
  ip netns add "$fns" 2>/dev/null || return 2
  namespaces+=("$fns")
  ip netns add "$dns" || return 1
  namespaces+=("$dns")
  {
    ip -n "$fns" link set lo up &&
      ip -n "$dns" link set lo up &&
      { ! declare -F links_before_pair >/dev/null || links_before_pair "$fns" "$dns"; } &&
      ip -n "$fns" link add fa type veth peer name da netns "$dns" &&
      ip -n "$fns" link add fb type veth peer name db netns "$dns" &&
      ip -n "$fns" addr add 198.51.100.1/24 dev fa &&
      ip -n "$fns" addr add 203.0.113.1/24 dev fb &&
      ip -n "$dns" addr add 198.51.100.10/24 dev da &&
      ip -n "$dns" addr add 198.51.100.11/24 dev da &&
      ip -n "$dns" addr add 198.51.100.12/24 dev da &&
      ip -n "$dns" addr add 203.0.113.20/24 dev db &&
      ip -n "$fns" link set fa up && ip -n "$fns" link set fb up &&
      ip -n "$dns" link set da up && ip -n "$dns" link set db up
  } || return 1
  for _ in $(seq 300); do
    ip -n "$fns" link show fb | grep -q LOWER_UP && ip -n "$fns" link show fa | grep -q LOWER_UP && return 0
    sleep 0.1
  done
  return 1
}

# make_pair, ending the script when it fails.
setup_pair() {
  make_pair "$@"
  case $? in
    0) ;;
    2) skip "cannot create a network namespace" ;;
    *) echo "cannot set up the namespace pair $*"; exit 1 ;;
  esac
}

# lossy_pair FINDER_NS DEVICE_NS PERCENT: the pair drops that share of the
# datagrams between the finder and the devices, each way, each datagram drawn
# on its own (nftables' numgen random): the queries (to port 30718) as the
# device namespace receives them, and the replies as the finder namespace
# does: every UDP datagram from its links, since devsim's devices answer from
# ports of their own (real ones from 30718). On the receiving side, because a
# drop on the sender's way out fails the sender's own send, which a lost
# datagram on a real network never does. A broadcast query
# dropped so is lost to every device of that namespace at once; devsim's
# --drop loses it device by device. Status 1 when nft cannot set the rules.
lossy_pair() {
  local fns=$1 dns=$2 percent=$3
  command -v nft >/dev/null || { echo "nft (nftables) is not installed"; return 1; }
  ip netns exec "$dns" nft -f - <<RULES || return 1
table inet lossy {
  chain input { type filter hook input priority 0; policy accept;
    udp dport 30718 numgen random mod 100 < $percent drop
  }
}
RULES
  ip netns exec "$fns" nft -f - <<RULES || return 1
table inet lossy {
  chain input { type filter hook input priority 0; policy accept;
    iif != "lo" meta l4proto udp numgen random mod 100 < $percent drop
  }
}
RULES
}

# launch NAME COMMAND...: runs the scenario COMMAND in the background in a
# namespace pair of its own (finder_ns and device_ns set for it), and ends its
# simulators when it is done. A sourcing script may define
# prepare_pair NAME FINDER_NS DEVICE_NS to shape a pair before its scenario.
# The pairs too are made side by side: each takes some twenty runs of ip,
# which a busy machine makes seconds long.
declare -A pending
launch() {
  local name=$1; shift
  local fns=tnf-$$-$name dns=tnd-$$-$name
  (
    trap stop_sims EXIT
    sims=()
    setup_pair "$fns" "$dns"
    if declare -F prepare_pair >/dev/null; then prepare_pair "$name" "$fns" "$dns"; fi
    finder_ns=$fns device_ns=$dns
    "$@"
    sleep 0.2  # lets the simulators log what they did before they are ended
    stop_sims
    exit "$failures"
  ) &
  pending[$name]=$!
}
# Waits for every launched scenario.
wait_launched() {
  local name
  for name in "${!pending[@]}"; do
    wait "${pending[$name]}" || fail "scenario $name could not run as planned"
  done
}

# start_wine FINDER_NS: for a runner (Wine), a prefix of this run's own and its
# server inside the finder namespace (cmake/wine-prefix.sh): Wine's server
# makes the sockets and reads the adapter list. Sets eol to CR LF, the line
# end of the Windows finder's output. Wine decodes the Unix command line and
# file names with the locale's charset (UTF-8 here) and takes the ANSI code
# page from its language and territory: C gives 1252, a Western code page
# that cannot hold every name.
start_wine() {
  eol=$'\r\n'
  export LC_ALL=C.UTF-8
  wine_own_prefix "${runner[0]}" && wine_start_server "${ahead[@]}" ip netns exec "$1" ||
    { echo "cannot start Wine's server in the namespace $1"; exit 1; }
}
# wine_in_ns COMMAND...: a Windows command under RUNNER in the finder
# namespace, where start_wine started its server. 120 s: the longest such
# command, a run of the example procedure, waits for one or two search
# windows and its updates, each a few seconds, and for Wine's start, which a
# loaded machine makes slow.
wine_in_ns() { ip netns exec "$finder_ns" timeout -s KILL 120 "${runner[@]}" "$@"; }

fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
expect_eq() {  # what, expected, actual
  [ "$2" == "$3" ] && return 0
  fail "$1"
  if [ ${#2} -le 300 ] && [ ${#3} -le 300 ]; then
    printf '  expected: %q\n  actual:   %q\n' "$2" "$3"
  else
    first_difference "$2" "$3"
  fi
}
# first_difference EXPECTED ACTUAL: the line where two texts first differ, with
# two lines around it from each (sed's l: a blank before $ ends the line, \r
# is a CR): outputs run to megabytes, and the whole of them says nothing.
first_difference() {
  local where line
  where=$(cmp <(printf '%s\n' "$1") <(printf '%s\n' "$2") 2>&1)
  line=$(sed -n 's/.*line \([0-9]*\).*/\1/p' <<<"$where")
  line=${line:-1}
  [[ $where == *EOF*after*,\ line* ]] && line=$((line + 1))  # one text ended after line $line
  printf '  first difference at line %d of %d expected, %d actual lines\n' "$line" \
    "$(printf '%s\n' "$1" | wc -l)" "$(printf '%s\n' "$2" | wc -l)"
  local from=$((line > 2 ? line - 2 : 1)) to=$((line + 2))
  printf '  expected, lines %d-%d:\n' "$from" "$to"
  printf '%s\n' "$1" | sed -n "${from},${to}l 200" | sed 's/^/    /'
  printf '  actual, lines %d-%d:\n' "$from" "$to"
  printf '%s\n' "$2" | sed -n "${from},${to}l 200" | sed 's/^/    /'
}

# Starts a simulator in $device_ns (log in $work/$1.log) and waits until it
# listens. It ends after its --queries, when stop_sims ends it, or with the
# test (its containment). Its clock (--timeout) is only the last resort, an
# hour, far beyond any test's time limit: a clock that ends it sooner ends it
# before a slow finder (Wine in the 32-bit test guest, a busy machine) asks.
sim_last_resort=3600
# The finder, its simulators and its Wine server run ahead of the machine's
# other work (nice -10; root): their exchange must fit the window of one to
# two seconds, which a machine loaded many times over its cores otherwise
# decides (a simulator answering late, a finder reading its queue too slowly).
ahead=(nice -n -10)
start_sim() {
  local name=$1; shift
  "${ahead[@]}" ip netns exec "$device_ns" "$devsim" --timeout "$sim_last_resort" "$@" >"$work/$name.log" 2>&1 &
  sims+=($!)
  # Bounded far beyond a start on a quiet machine (a few milliseconds): a
  # busy one may hold the start for seconds.
  for _ in $(seq 300); do grep -q ready "$work/$name.log" && return 0; sleep 0.1; done
  fail "simulator $name did not start: $(cat "$work/$name.log")"
}

# Runs the finder in $finder_ns from $work; status in $status and
# $work/$1.status, output in $work/$1.out/.err.
run_finder() {
  local name=$1; shift
  (cd "$work" && "${ahead[@]}" ip netns exec "$finder_ns" "${runner[@]}" "$trawlnet" "$@" >"$name.out" 2>"$name.err")
  status=$?
  echo "$status" >"$work/$name.status"
  # The console's line ends are the platform's; the checks read lines.
  sed -i 's/\r$//' "$work/$name.out" "$work/$name.err"
  # A program that crashed under Wine may still leave the shell status 0.
  if grep -qE '^wine: Unhandled |^Unhandled exception: ' "$work/$name.err"; then
    fail "the finder crashed under Wine (run $name): $(grep -m1 -E 'Unhandled' "$work/$name.err")"
  fi
}

# The device list lines the finder writes to the console after each window.
console_devices() {
  awk '/^end reception at: /{listing=1; next} /^start reception: /{listing=0} listing' "$work/$1.out"
}

# "START END" of each window of run $1, one line per window ("START " for a
# window that did not end). START is the second of the window's last query:
# with --tries the second of its last repeat ("query K of N sent at:"), from
# which the window's end is reckoned.
windows() {
  awk '/^start reception: [0-9]+ $/ { if (open) print start " "; start = $3; open = 1 }
       open && /^query [0-9]+ of [0-9]+ sent at: [0-9]+ $/ { start = $NF }
       open && /^end reception at: [0-9]+ $/ { print start " " $4; open = 0 }
       END { if (open) print start " " }' "$work/$1.out"
}

# A busy machine can hold the finder past its window's close, or a simulator's
# answer past it: what such a run found then says nothing of the finder. Its
# checks are not made, the output says so, and the test ends SKIPPED unless a
# check failed. Readings decide, not whether a reply made it: the window's
# seconds as the finder printed them, and the wall-clock time the simulator's
# last reply left (its log's "answered at"), both on this machine's one clock.
lost_runs=()
# judged RUN [SIM...]: status 0 when run RUN can be judged: every window of it
# closed in the second the rule says (a window that closed early is judged,
# and fails its check) and each simulator SIM answered before the last one
# closed. Else a line LOST TO LOAD with the readings, and status 1.
judged() {
  local run=$1 start end close= at why=()
  shift
  while read -r start end; do
    ((end > start + 2)) && why+=("its window of second $start closed in second $end, not $((start + 2))")
    close=$(((start + 2) * 1000))
  done < <(windows "$run")
  for sim; do
    at=$(sed -n 's/^devsim: answered at \([0-9]*\)$/\1/p' "$work/$sim.log" | tail -n 1)
    [ -n "$at" ] && [ -n "$close" ] && ((at >= close)) &&
      why+=("simulator $sim answered $((at - close)) ms after the window closed")
  done
  [ ${#why[@]} -eq 0 ] && return 0
  echo "LOST TO LOAD: $run: $(IFS=';'; echo "${why[*]}")"
  lost_runs+=("$run")
  return 1
}

# Ends the script: the verdict, with the runs' output when a check failed.
finish() {
  if [ "$failures" -gt 0 ]; then
    echo "$failures check(s) failed; output of the runs:"
    for f in "$work"/*.out "$work"/*.err "$work"/*.log; do
      [ -f "$f" ] || continue
      echo "--- $f"
      head -c 20000 "$f"
    done
    exit 1
  fi
  if [ ${#lost_runs[@]} -gt 0 ]; then
    echo "SKIPPED: the machine's load took the result of ${lost_runs[*]} (LOST TO LOAD above); every other check passed"
    exit 77
  fi
  echo "all end-to-end checks passed"
  exit 0
}
