# Sourced (not run) by every end-to-end script that makes namespaces or starts
# processes in the background, as its first step: `contain "$@"` runs the
# script again as the first process (PID 1) of a PID and a mount namespace of
# its own, so that nothing it made outlives it, however it ends. A script
# that is killed never reaches its EXIT trap (CTest's time limit sends
# SIGKILL), so its own clean-up cannot be what removes its namespaces.
#
# Inside, the script has:
#   - every process it starts in its PID namespace: when the script ends (its
#     exit, Ctrl+C, SIGKILL of the outer process or of the one that started
#     it, such as CTest), the kernel ends them all: simulators, Wine servers,
#     finders;
#   - /run/netns a tmpfs of its own: the names `ip netns add` gives are this
#     test's alone, and each network namespace goes with the last process or
#     mount that holds it, so with the test;
#   - /tmp a tmpfs of its own (TMPDIR unset): its work folder (mktemp -d) and
#     Wine's server sockets live and die with it (but those of a server that
#     runs for every test, WINE_SHARED_SERVER=1: cmake/wine-prefix.sh);
#     what of the old /tmp the script names (a checkout there: itself, its
#     arguments, its working folder, this tree) is bound into the new one at
#     the same path, so a tree cloned under /tmp is tested as one elsewhere;
#   - contained=true.
# Where the containment cannot be made (not root, no unshare, a system that
# refuses the namespaces) the script runs as before, with contained=false:
# its own clean-up on exit is all there is, and it makes no network namespace
# (require_namespaces in trawlnet/tests/netns-lib.sh says SKIPPED, with
# contain_why: "not root", or what unshare said).
#
# One caveat: unshare ignores SIGTERM and SIGINT sent to it alone; a signal
# to the process group (Ctrl+C, timeout(1)) reaches the script, which ends.

# contain_kept PATH...: the entries of /tmp that PATH... (and the working
# folder and this tree) lie in, one a line: /tmp/clone for
# /tmp/clone/build/pipmark/pipmark, /tmp/clone/pipmark/tests/e2e.sh, or
# --prefix=/tmp/clone/x. Both the path as given and where it leads count.
contain_kept() {
  local path top
  for path in "$@" "$PWD" "$(dirname "${BASH_SOURCE[0]}")"; do
    path=${path#--*=}
    [[ $path == /* ]] || path=$PWD/$path
    for path in "$path" "$(realpath -m -- "$path")"; do
      [[ $path == /tmp/?* ]] || continue
      top=${path#/tmp/}
      top=/tmp/${top%%/*}
      [ -e "$top" ] || [ -L "$top" ] || continue
      echo "$top"
    done
  done | sort -u
}
# contain_hold KEPT: each entry of KEPT (lines) held open before the new
# /tmp covers it (a path through the old /tmp would lead into the new one):
# sets held_entries to "FD PATH" lines, or "link TARGET PATH" for a symbolic link.
contain_hold() {
  local top fd
  held_entries=
  while IFS= read -r top; do
    [ -n "$top" ] || continue
    if [ -L "$top" ]; then
      held_entries+="link $(readlink "$top") $top"$'\n'
    else
      exec {fd}<"$top" || return 1
      held_entries+="$fd $top"$'\n'
    fi
  done <<<"$1"
}
# contain_bind: each held entry bound (a symbolic link made again) at its
# path in the new /tmp.
contain_bind() {
  local fd target top
  while read -r fd top; do
    [ -n "$fd" ] || continue
    if [ "$fd" = link ]; then
      read -r target top <<<"$top"
      ln -s "$target" "$top" || return 1
    elif [ -d "/proc/self/fd/$fd" ]; then
      mkdir "$top" && mount --no-canonicalize --bind "/proc/self/fd/$fd" "$top" || return 1
    else
      : >"$top" && mount --no-canonicalize --bind "/proc/self/fd/$fd" "$top" || return 1
    fi
  done <<<"$held_entries"
}
contain_release() {
  local fd top
  while read -r fd top; do
    [[ $fd == [0-9]* ]] && exec {fd}<&-
  done <<<"$held_entries"
  return 0
}

contain() {
  contained=false contain_why=
  if [ "${TEST_CONTAINMENT:-}" = inside ] && [ $$ -eq 1 ]; then
    unset TEST_CONTAINMENT TMPDIR
    # PID 1 gets only the signals it handles: these end the script (and so
    # the namespace) as they would end any other.
    trap 'exit 129' HUP
    trap 'exit 130' INT
    trap 'exit 143' TERM
    # A Wine server that runs for every test (WINE_SHARED_SERVER, the 32-bit
    # test guest's) keeps its sockets in /tmp: they stay reachable. (Bound
    # from the descriptor as it is: mount would otherwise take the path it
    # names, which by then leads into the new /tmp.)
    local why sockets=/tmp/.wine-$(id -u) held=
    [ -n "${WINE_SHARED_SERVER:-}" ] && [ -d "$sockets" ] && exec {held}<"$sockets"
    # The tree under test may lie in /tmp (a clone there): what lies under
    # /tmp of the script, its arguments, its working folder and this tree
    # is bound from the old /tmp into the new one at the same path.
    local held_entries
    contain_hold "$(contain_kept "$0" "$@")" ||
      { echo "cannot hold what the test needs of /tmp"; exit 1; }
    why=$({ mkdir -p /run/netns && mount -t tmpfs -o mode=0755 test-netns /run/netns &&
            mount -t tmpfs -o mode=1777 test-tmp /tmp &&
            { [ -z "$held" ] || { mkdir -m 0700 "$sockets" && mount --no-canonicalize --bind "/proc/self/fd/$held" "$sockets"; }; } &&
            contain_bind
          } 2>&1) ||
      { echo "cannot make the test's own /run/netns and /tmp: $why"; exit 1; }
    [ -z "$held" ] || exec {held}<&-
    contain_release
    contained=true
    return 0
  fi
  # Why not, for the skips that follow (contain_why).
  [ "$(id -u)" -eq 0 ] || { contain_why="not root"; return 0; }
  command -v unshare >/dev/null || { contain_why="unshare is not installed"; return 0; }
  contain_why=$(unshare --mount --pid --fork true 2>&1) || { contain_why="unshare: ${contain_why:-failed}"; return 0; }
  contain_why=
  # setpriv: unshare ends with the process that started it (CTest killed
  # with SIGKILL), and the script with unshare (--kill-child).
  TEST_CONTAINMENT=inside exec setpriv --pdeathsig KILL \
    unshare --mount --pid --fork --kill-child --mount-proc --propagation private bash "$0" "$@"
}
