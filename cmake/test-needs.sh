# Sourced by every end-to-end script before its first case, as
#   source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
# (each library it sources takes `|| exit 1` too): a test that cannot run
# its checks fails at once, with one line naming what is missing, instead of
# running on past a "command not found" to an "ok".
#
#   need_program PATH...  each an executable file (a built program, a runner)
#   need_file PATH...     each a readable file
#   need_dir PATH...      each a folder
#   need_command NAME...  each a command found on PATH
#
# A contained script (cmake/contain.sh) asks after contain: what it needs
# must be there in its own /tmp too.

need_fail() {
  echo "FAIL: cannot run the test: $*"
  exit 1
}
need_program() {
  local p
  for p; do [ -f "$p" ] && [ -x "$p" ] || need_fail "no program at '$p'"; done
}
need_file() {
  local p
  for p; do [ -f "$p" ] && [ -r "$p" ] || need_fail "no file '$p'"; done
}
need_dir() {
  local p
  for p; do [ -d "$p" ] || need_fail "no folder '$p'"; done
}
need_command() {
  local p
  for p; do command -v "$p" >/dev/null || need_fail "'$p' is not installed"; done
}
