#!/usr/bin/env bash
# The check of --help against the manual page (help-text.sh) on a small page
# and help of its own: each case a change to one of them and whether the check
# must pass or fail, so that a check that has gone blind (passing whatever it
# is given) or too strict (failing on roff that renders the same) shows here.
# Usage: help-text-cases.sh. Exit 0 when every case gave the expected answer.
set -uo pipefail
source "$(dirname "$0")/../../cmake/test-needs.sh" || exit 1
check=$(dirname "$0")/help-text.sh
need_file "$check"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
command -v mandoc >/dev/null || { echo "FAIL: mandoc not found (Debian package mandoc)"; exit 1; }

cat >"$work/page.1" <<'EOF'
.Dd January 1, 2026
.Dt DEMO 1
.Os
.Sh NAME
.Nm demo
.Nd a page for the help check
.Sh EXIT STATUS
.Bl -tag -width Ds
.It 0
All went well.
.It 1
Something failed:
.Bl -bullet -compact
.It
the input cannot be read (a folder, say);
.It
the output cannot be written.
.El
.El
.Pp
Ended by SIGTERM,
.Nm
ends as killed by it: status 143 in a shell.
.Sh SEE ALSO
.Xr true 1
EOF
cat >"$work/help" <<'EOF'
Usage: demo

Exit status:
  0  All went well.
  1  Something failed:
     - the input cannot be read;
     - the output cannot be written.
  Ended by SIGTERM, demo ends as killed by it: status 143 in a shell.

The whole reference: man demo
EOF

# case NAME pass|fail HELP-SED PAGE-SED: the check on the help and page as
# changed by the two sed scripts (empty: unchanged).
case_() {
  local name=$1 want=$2
  sed -e "${3:-}" "$work/help" >"$work/help.case"
  sed -e "${4:-}" "$work/page.1" >"$work/page.case"
  local got=pass
  bash "$check" "$work/help.case" "$work/page.case" >"$work/out" 2>&1 || got=fail
  if [ "$got" != "$want" ]; then
    echo "FAIL: $name: the check said $got, expected $want:"
    sed 's/^/  /' "$work/out"
    failures=$((failures + 1))
  fi
}

line79=$(printf '%079d' 0)
case_ "as written" pass
case_ "an aside of the page kept" pass 's/be read;/be read (a folder, say);/'
case_ "the help's own aside" fail 's/be read;/be read (no such file);/'
case_ "a cause left out" fail '/cannot be written/d; s/be read;/be read./'
case_ "the signal's status left out" fail '/SIGTERM/d'
case_ "a status left out" fail '/All went well/d'
case_ "a word changed" fail 's/All went well/All is well/'
case_ "a cause the page gained" fail '' 's/^the output cannot be written\.$/the output cannot be written, or closed./'
case_ "CR LF line ends" pass 's/$/\r/'
case_ "a line of 79 columns" pass "\$a\\
$line79"
case_ "a line of 80 columns" fail "\$a\\
${line79}0"
case_ "a tab that makes 80 columns" fail "\$a\\
	${line79:8}0"
case_ "no Exit status lines" fail 's/^Exit status:$/Statuses:/'
case_ "a page without EXIT STATUS" fail '' 's/^\.Sh EXIT STATUS$/.Sh RETURN VALUES/'
# The same text in other roff: other line breaks, .Nm spelt out, an aside on a
# line of its own, an escape that renders as nothing.
case_ "the page in other roff" pass '' 's/^the input cannot be read (a folder, say);$/the input cannot\
be read\
(a folder, say);/; s/^Ended by SIGTERM,$/Ended by SIGTERM, \\fBdemo\\fP/; /^\.Nm$/d; s/^All went well\.$/All went\\\& well./'

[ $failures -eq 0 ] && echo "help-text.sh: every case answered as expected"
[ $failures -eq 0 ]
