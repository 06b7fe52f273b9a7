# Sourced (not run) by end-to-end scripts that run a Windows program under
# Wine in a namespace of their own, a network namespace (the finder's
# adapters and sockets) or a mount namespace (a small tmpfs as a full disk).
#
# Wine's server does the system's work for every program of one prefix: it
# opens the files, makes the sockets and reads the adapter list. A Windows
# program therefore sees the namespaces its prefix's server runs in, not its
# own: the server must be started inside the test's namespace, and so be a
# server of the test's own, which needs a prefix of the test's own (one
# prefix, one server). Started and stopped inside the namespace: Linux ends
# it with the test (cmake/contain.sh), and no other test shares it.
#
#   wine_own_prefix WINE-RUN
#       WINEPREFIX becomes a prefix of this test's own: an overlay of the
#       shared one (`WINE-RUN --prefix`, which makes it the first time), its
#       changes in the test's own /tmp, so it costs no copy of the 700 MB.
#       Mounted in the current mount namespace: call it before making a mount
#       namespace that must see it. Not contained (cmake/contain.sh: not
#       root), the shared prefix and its server are used as they are.
#   wine_start_server ENTER...
#       starts that prefix's server under ENTER (`ip netns exec NS`, the
#       array new_mount_namespace sets, or nothing) and keeps it until the
#       test ends or wine_stop_server: every Windows program of the test
#       then runs with it, so with ENTER's view of the system. Without ENTER
#       and with WINE_SHARED_SERVER=1 (a server of the shared prefix runs for
#       every test, started before them: the 32-bit test guest's, where a
#       start costs a minute) the shared prefix and its server are used.
#   wine_stop_server
#       ends it (and any program of it still running).
#   new_mount_namespace NAME
#       a mount namespace held by a process of the test (contained only); the
#       array NAME becomes the command prefix that runs a command in it, for
#       mounts (a tmpfs) and for wine_start_server.
# Needs contained=true for a prefix of its own (cmake/contain.sh).

wine_own_prefix() {
  wine_run=$1
  own_prefix=false
  local template
  template=$("$wine_run" --prefix) || return 1
  wine_template=$template
  ${contained:-false} || { export WINEPREFIX=$template; return 0; }
  [ -f "$template/system.reg" ] ||
    { echo "no Wine prefix at $template (one under /tmp is hidden by the test's own /tmp: set WINEPREFIX)"; return 1; }
  local own
  own=$(mktemp -d)
  mkdir "$own/changes" "$own/overlay-work" "$own/prefix"
  # The registry from copies: the shared prefix's server may write its files
  # anew meanwhile, and an overlay must not see its lower layer change.
  cp -p "$template"/*.reg "$own/changes/"
  if ! mount -t overlay wine-prefix -o "lowerdir=$template,upperdir=$own/changes,workdir=$own/overlay-work" \
         "$own/prefix" 2>/dev/null; then
    cp -a "$template/." "$own/prefix/"  # no overlayfs here: a copy
  fi
  export WINEPREFIX=$own/prefix
  own_prefix=true
}

wine_start_server() {
  wine_server_enter=("$@")
  $own_prefix || return 0
  if [ $# -eq 0 ] && [ -n "${WINE_SHARED_SERVER:-}" ]; then
    export WINEPREFIX=$wine_template
    own_prefix=false
    return 0
  fi
  # -p: the server stays between programs (a start costs seconds, more in
  # the 32-bit test guest); the first program makes the prefix's processes.
  "${wine_server_enter[@]}" "$wine_run" --server -p &&
    "${wine_server_enter[@]}" "$wine_run" cmd /c exit >/dev/null 2>&1
}

wine_stop_server() {
  ${own_prefix:-false} || return 0
  "${wine_server_enter[@]}" "$wine_run" --server -k 2>/dev/null
  own_prefix=false
}

new_mount_namespace() {
  ${contained:-false} || { echo "a mount namespace of the test's own needs its containment (root)"; return 1; }
  local holder
  unshare --mount --propagation private sleep infinity &
  holder=$!
  # Until unshare has made the namespace and run sleep in it.
  for _ in $(seq 100); do
    [ "$(readlink "/proc/$holder/ns/mnt")" != "$(readlink /proc/self/ns/mnt)" ] &&
      [ "$(cat "/proc/$holder/comm" 2>/dev/null)" = sleep ] && break
    sleep 0.05
  done
  local -n ns_enter_ref=$1
  # --wd: entering a mount namespace moves to its root; stay where the test is.
  ns_enter_ref=(nsenter "--mount=/proc/$holder/ns/mnt" --wd=. --)
}
