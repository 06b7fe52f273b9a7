#!/usr/bin/env bash
# Formatting (clang-format, .clang-format) of every C++ file, then static
# analysis of our own sources with clang-tidy and cppcheck, using the compile
# commands of a native build. Exit 77 (skipped) when a tool is missing.
# Usage: lint.sh [--changed] [BUILD-DIR]   (default: build)
#   --changed  clang-tidy, most of the cost, looks only at the sources that
#              differ from where the branch left main (LINT_BASE to name
#              another commit), committed or not, and at those that include a
#              header that does; clang-format and cppcheck look at everything.
#              The developer's check (ctest --preset lint); CI checks every
#              source (scripts/test.sh).
#
# Both analysers remember their work in BUILD-DIR, so that a second run looks
# only at what changed: clang-tidy keeps a mark per source that it found clean,
# named by a hash of the source, the headers it includes (as the last Ninja
# build recorded them; every header of ours for a source not built yet), the
# compile commands, .clang-tidy and the tool's version: a change to any of them
# analyses the source again, and a source with findings is analysed every
# time. cppcheck keeps its own (--cppcheck-build-dir). Remove
# BUILD-DIR/lint-cache to start afresh.
set -uo pipefail
changed_only=false
[ "${1:-}" = --changed ] && { changed_only=true; shift; }
build=$(realpath "${1:-build}")
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in clang-format clang-tidy cppcheck; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool not installed"; exit 77; }
done
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json" >&2; exit 1; }
cd "$root" || exit 1
mapfile -t sources < <(git ls-files -- '*.cc' 2>/dev/null | grep -vE '(^fuzz/|-win32\.cc$)' ||
                       find pipmark trawlnet tools -name '*.cc' ! -name '*-win32.cc')
status=0
echo "clang-format:"
{ git ls-files -- '*.cc' '*.h' 2>/dev/null || find . -name '*.cc' -o -name '*.h'; } |
  xargs clang-format --dry-run -Werror || status=1

cache=$build/lint-cache/clang-tidy
mkdir -p "$cache" "$build/lint-cache/cppcheck"
# What every source's verdict depends on besides the source and its headers.
common=$({ clang-tidy --version; cat .clang-tidy "$build/compile_commands.json"; } | sha256sum | cut -d' ' -f1)
mapfile -t all_headers < <(git ls-files -- '*.h' 2>/dev/null || find pipmark trawlnet tools -name '*.h')
# "SOURCE HEADER" for every header (not the system's) of every object built.
includes=$(ninja -C "$build" -t deps 2>/dev/null |
           awk '/^[^ ]/ { source = ""; next }
                NF == 1 { if (source == "") source = $1; else if ($1 !~ "^/usr/") print source, $1 }' | sort -u)
# --changed: the files that differ from the base, committed or not, and new ones.
changed=
if $changed_only; then
  base=${LINT_BASE:-$(git merge-base HEAD main 2>/dev/null)}
  if [ -n "$base" ] && changed=$( { git diff --name-only "$base" -- && git ls-files --others --exclude-standard; } 2>/dev/null); then
    echo "clang-tidy: the sources changed since $(git rev-parse --short "$base"), and those including a changed header"
    # The checks themselves changed: every source. (A change of compile flags
    # does not count here: CI's lint, which analyses every source, finds
    # what it brings.)
    if grep -qx '\.clang-tidy' <<<"$changed"; then
      echo "clang-tidy: .clang-tidy changed: every source"
      changed_only=false
    fi
  else
    echo "clang-tidy: no base to compare with (LINT_BASE, or a branch main): every source"
    changed_only=false
  fi
fi
stale=()
for source in "${sources[@]}"; do
  mapfile -t headers < <(awk -v s="$root/$source" '$1 == s { print $2 }' <<<"$includes")
  [ ${#headers[@]} -gt 0 ] || headers=("${all_headers[@]}")
  if $changed_only; then
    touched=false
    for file in "$source" "${headers[@]#"$root"/}"; do
      grep -qxF -- "$file" <<<"$changed" && { touched=true; break; }
    done
    $touched || continue
  fi
  key=$( { echo "$common $source"; cat "$source" "${headers[@]}"; } | sha256sum | cut -d' ' -f1)
  [ -e "$cache/$key" ] || stale+=("$source" "$key")
done
echo "clang-tidy: $((${#stale[@]} / 2)) of ${#sources[@]} files (the others unchanged since found clean)"
report=$(mktemp)
# One clang-tidy per source, as many at once as there are cores; a clean
# source leaves its mark.
if [ ${#stale[@]} -gt 0 ]; then
  printf '%s\0' "${stale[@]}" |
    xargs -0 -n 2 -P "$(nproc)" sh -c 'clang-tidy --quiet -p "$0" "$1" && touch "$0/lint-cache/clang-tidy/$2"' "$build" \
      >"$report" 2>&1 || status=1
fi
grep -v ' warnings generated\.$' "$report"
rm -f "$report"
echo "cppcheck:"
cppcheck --quiet --error-exitcode=1 --inline-suppr --enable=warning,performance,portability \
  --std=c++20 --library=googletest --library=posix --suppress=missingIncludeSystem --suppress='*:/usr/*' \
  --cppcheck-build-dir="$build/lint-cache/cppcheck" \
  --project="$build/compile_commands.json" -i "$build" -i /usr/src/googletest || status=1
[ $status -eq 0 ] && echo "formatting and static analysis clean"
exit $status
