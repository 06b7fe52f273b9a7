#!/usr/bin/env bash
# Formatting (clang-format, .clang-format) of every C++ file, then static
# analysis of our own sources with clang-tidy and cppcheck, using the compile
# commands of a native build. Exit 77 (skipped) when a tool is missing.
# Usage: lint.sh [BUILD-DIR]   (default: build)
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
stale=()
for source in "${sources[@]}"; do
  mapfile -t headers < <(awk -v s="$root/$source" '$1 == s { print $2 }' <<<"$includes")
  [ ${#headers[@]} -gt 0 ] || headers=("${all_headers[@]}")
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
