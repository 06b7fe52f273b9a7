# Sourced by pipmark's end-to-end scripts (e2e.sh, e2e-run.sh): how a case
# fails, compares files and waits. A case's script sets case_name first.
fail() { echo "FAIL ($case_name): $*" >&2; exit 1; }
# first_difference EXPECTED-FILE FILE: where FILE first departs from the
# expected bytes, with 16 bytes around it from each (od -c), not the whole
# files: logs here run to megabytes.
first_difference() {
  local where byte=1
  where=$(cmp "$1" "$2" 2>&1)
  # "differ: byte N", "EOF on F after byte N" (F ended: N + 1 is the first
  # byte only the other has), or "EOF on F which is empty" (byte 1).
  if [[ $where =~ after\ byte\ ([0-9]+) ]]; then
    byte=$((BASH_REMATCH[1] + 1))
  elif [[ $where =~ byte\ ([0-9]+) ]]; then
    byte=${BASH_REMATCH[1]}
  fi
  local from=$((byte > 17 ? byte - 17 : 0))
  printf 'first difference at byte %d (expected %d bytes, got %d)\nexpected from byte %d:\n%s\ngot:\n%s' \
    "$byte" "$(stat -c %s "$1")" "$(stat -c %s "$2")" "$((from + 1))" \
    "$(od -v -A d -c -j "$from" -N 32 "$1")" "$(od -v -A d -c -j "$from" -N 32 "$2")"
}
# same_file FILE EXPECTED-TEXT (printf format, so trailing line breaks count)
same_file() {
  printf "$2" > expected.tmp
  cmp -s "$1" expected.tmp || fail "$1 differs: $(first_difference expected.tmp "$1")"
}
# wait_for CONDITION: polls it (eval) every 0.1 s, 30 s at the most.
wait_for() {
  local i
  for ((i = 0; i < 300; i++)); do
    eval "$1" && return 0
    sleep 0.1
  done
  fail "gave up waiting for: $1"
}
# True once process $1 has ended (a zombie until waited for, or gone): a
# bounded wait_for on it comes before a `wait` that would otherwise hang.
# Bash may reap a background child early, keeping its status for `wait`.
ended() {
  local state
  state=$(awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null) || return 0
  [[ $state == Z ]]
}
