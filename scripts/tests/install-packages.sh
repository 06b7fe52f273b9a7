#!/usr/bin/env bash
# scripts/install-packages.sh waits for another apt's locks instead of failing:
# first for the package lists' lock (apt-get update), then for dpkg's
# (apt-get install). apt runs here on a state of its own (APT_CONFIG: private
# lists, status, cache and lock files, no sources, none of /etc/apt's
# configuration), so the test touches neither the machine's packages nor the
# network; the locks are held by a helper, as another apt would hold them, and
# let go one after the other once the script is seen waiting for each. The
# package asked for does not exist: apt-get install ends saying so, which it
# only reaches past both locks.
# Usage: install-packages.sh SOURCE. Exit 0 passed, 77 skipped, else failed.
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
source_dir=$1
need_file "$source_dir/scripts/install-packages.sh"
[ "$(id -u)" -eq 0 ] || { echo "SKIPPED: apt-get needs root"; exit 77; }
for tool in apt-get dpkg-query perl pgrep; do
  command -v $tool >/dev/null || { echo "SKIPPED: $tool not installed"; exit 77; }
done
work=$(mktemp -d)
holders=() script=
cleanup() {
  touch "$work/release-lists" "$work/release-dpkg"
  [ -n "$script" ] && kill "$script" 2>/dev/null
  for pid in "${holders[@]}"; do kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# until SECONDS CONDITION...: waits, in steps of 0.1 s, until the condition holds.
until_true() {
  local steps=$(($1 * 10))
  shift
  for _ in $(seq "$steps"); do "$@" && return 0; sleep 0.1; done
  return 1
}

mkdir -p "$work/lists/partial" "$work/state" "$work/dpkg" "$work/cache/archives/partial" "$work/parts" \
  "$work/sources.d"
cp /var/lib/dpkg/status "$work/dpkg/status"
touch "$work/sources.list" "$work/lists/lock" "$work/dpkg/lock" "$work/dpkg/lock-frontend"
cat >"$work/apt.conf" <<EOF
Dir::State "$work/state";
Dir::State::Lists "$work/lists";
Dir::State::status "$work/dpkg/status";
Dir::Cache "$work/cache";
Dir::Etc::SourceList "$work/sources.list";
Dir::Etc::SourceParts "$work/sources.d";
Dir::Etc::Parts "$work/parts";
EOF
export APT_CONFIG=$work/apt.conf

# hold LOCK-FILE RELEASE-FILE: an fcntl write lock, as apt takes it, until the
# release file appears (at most 60 s).
hold() {
  perl -MFcntl -e '
    my ($file, $release) = @ARGV;
    sysopen(my $fh, $file, O_RDWR) or die "open $file: $!";
    my $lock = pack("s s x4 q q i x4", F_WRLCK, 0, 0, 0, 0);  # struct flock on x86-64
    fcntl($fh, F_SETLK, $lock) or die "lock $file: $!";
    print "held\n";
    STDOUT->flush;
    for (1 .. 600) { last if -e $release; select(undef, undef, undef, 0.1); }' "$@"
}
hold "$work/lists/lock" "$work/release-lists" >"$work/hold-lists" 2>&1 &
holders+=($!)
hold "$work/dpkg/lock-frontend" "$work/release-dpkg" >"$work/hold-dpkg" 2>&1 &
holders+=($!)
until_true 10 grep -q held "$work/hold-lists" && until_true 10 grep -q held "$work/hold-dpkg" ||
  { cat "$work/hold-lists" "$work/hold-dpkg"; echo "FAIL: the locks could not be taken"; exit 1; }

package=trawlnet-test-no-such-package
APT_LOCK_WAIT=60 bash "$source_dir/scripts/install-packages.sh" "$package" >"$work/out" 2>&1 &
script=$!
running() { kill -0 "$script" 2>/dev/null; }

# The package lists' lock: the script says it waits, and does.
if until_true 30 grep -q 'waiting for it' "$work/out"; then
  running || fail "the script ended while the package lists were locked"
else
  fail "the script did not wait for the package lists' lock: $(cat "$work/out")"
fi
touch "$work/release-lists"
# dpkg's lock: apt-get install is started and keeps waiting while it is held.
# Only the script's own child counts: another run of this test may be
# installing the same package name meanwhile.
installing() { pgrep -P "$script" -f "apt-get install .*$package" >/dev/null; }
if until_true 30 installing; then
  sleep 1
  installing || fail "apt-get install did not wait for dpkg's lock: $(cat "$work/out")"
elif running; then
  fail "apt-get install did not start: $(cat "$work/out")"
fi
touch "$work/release-dpkg"

until_true 60 eval '! running' || fail "the script did not end after the locks were let go"
wait "$script"
status=$?
script=
[ "$status" -ne 0 ] || fail "installing a package that does not exist: status 0"
grep -q "Unable to locate package $package" "$work/out" || fail "apt-get install did not get past the locks"
grep -q 'Could not get lock' "$work/out" && fail "the script gave up on a lock"
[ $failures -eq 0 ] || { echo "--- output of install-packages.sh:"; cat "$work/out"; }
[ $failures -eq 0 ] && echo "install-packages.sh waited for both of apt's locks"
[ $failures -eq 0 ]
