#!/usr/bin/env bash
# A program's --help as a newcomer reads it, against its manual page: every
# line fits an 80-column console (79 columns, so that none wraps), and the
# exit-status lines say what the page's EXIT STATUS says, word for word, less
# any aside in brackets (the page's detail, which --help may leave out or keep).
# The page is compared as mandoc renders it, so its roff source may be written
# any way that renders the same text. Both programs' help tests run it, natively
# and under Wine (whose --help has its own Windows lines).
# Usage: help-text.sh HELP-OUTPUT MANUAL-PAGE: HELP-OUTPUT is what --help printed
# (CR LF or LF). Exit 0 when both agree, 1 otherwise with the differences.
set -uo pipefail
help=$1 page=$2
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
command -v mandoc >/dev/null || { echo "FAIL: mandoc not found (Debian package mandoc)"; exit 1; }
[ -s "$help" ] || { echo "FAIL: no help text in $help"; exit 1; }
[ -s "$page" ] || { echo "FAIL: no manual page $page"; exit 1; }
name=$(basename "$page")

# Width: characters, tabs expanded to the next multiple of 8 as a console does.
wide=$(tr -d '\r' <"$help" | expand | LC_ALL=C.UTF-8 awk 'length($0) > 79 { printf "  line %d, %d columns: %s\n", NR, length($0), $0 }')
[ -z "$wide" ] || fail "--help has lines wider than 79 columns:"$'\n'"$wide"

# One line of words: a list's bullet ("o" as mandoc renders it, or "-") taken
# from the start of each line, blanks squeezed.
words() { sed -E 's/^[[:space:]]+//; s/^(o|-|\*)[[:space:]]+//' | tr '\n\t' '  ' | tr -s ' ' | sed 's/^ //; s/ $//'; }
# The asides of a text, one a line, and the text without them.
asides() { grep -oE ' ?\([^()]*\)' | sed 's/^ //'; }
without_asides() { sed -E ':a; s/ ?\([^()]*\)//; ta'; }
# A text a clause a line, to show where two texts differ.
clauses() { sed -E 's/([.;:,]) /\1\n/g'; }

# The page's EXIT STATUS, rendered without line breaks or overstrikes.
page_text=$(mandoc -T ascii -O width=1000 "$page" | sed 's/.\x08//g' |
  awk '/^[A-Z]/ { on = ($0 == "EXIT STATUS"); next } on' | words)
[ -n "$page_text" ] || fail "$name has no EXIT STATUS section (as mandoc renders it)"
# --help's exit-status lines: from "Exit status:" to the first empty line.
help_text=$(tr -d '\r' <"$help" | awk '!on && /^Exit status:/ { on = 1; sub(/^Exit status:/, ""); print; next } on && /^$/ { exit } on' | words)
[ -n "$help_text" ] || fail "--help has no lines beginning \"Exit status:\""

if [ -n "$page_text" ] && [ -n "$help_text" ]; then
  # An aside --help keeps must be one of the page's.
  while IFS= read -r aside; do
    asides <<<"$page_text" | grep -qxF -- "$aside" || fail "--help's aside $aside is not in $name's EXIT STATUS"
  done < <(asides <<<"$help_text")
  page_core=$(without_asides <<<"$page_text")
  help_core=$(without_asides <<<"$help_text")
  if [ "$help_core" != "$page_core" ]; then
    fail "--help's exit statuses differ from $name's EXIT STATUS (asides in brackets left out):"
    echo "  EXIT STATUS: $page_core"
    echo "  --help:      $help_core"
    echo "  clause by clause (< EXIT STATUS only, > --help only):"
    diff <(clauses <<<"$page_core") <(clauses <<<"$help_core") | grep '^[<>]' | sed 's/^/    /'
  fi
fi
[ $failures -eq 0 ]
