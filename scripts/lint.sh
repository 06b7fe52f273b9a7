#!/usr/bin/env bash
# Formatting (clang-format, .clang-format) of every C++ file, then static
# analysis of our own sources with clang-tidy and cppcheck, using the compile
# commands of a native build. Exit 77 (skipped) when a tool is missing.
set -uo pipefail
build=${1:-build}
root=$(cd "$(dirname "$0")/.." && pwd)
for tool in clang-format clang-tidy cppcheck; do
  command -v "$tool" >/dev/null || { echo "SKIPPED: $tool not installed"; exit 77; }
done
[ -f "$build/compile_commands.json" ] || { echo "no $build/compile_commands.json" >&2; exit 1; }
mapfile -t sources < <(cd "$root" && git ls-files -- '*.cc' 2>/dev/null | grep -vE '(^fuzz/|-win32\.cc$)' ||
                       find pipmark trawlnet tools -name '*.cc' ! -name '*-win32.cc')
status=0
echo "clang-format:"
(cd "$root" && { git ls-files -- '*.cc' '*.h' 2>/dev/null || find . -name '*.cc' -o -name '*.h'; } |
  xargs clang-format --dry-run -Werror) || status=1
echo "clang-tidy: ${#sources[@]} files"
report=$(mktemp)
(cd "$root" && printf '%s\0' "${sources[@]}" |
  xargs -0 -n 4 -P "$(nproc)" clang-tidy --quiet -p "$build" >"$report" 2>&1) || status=1
grep -v ' warnings generated\.$' "$report"
rm -f "$report"
echo "cppcheck:"
cppcheck --quiet --error-exitcode=1 --inline-suppr --enable=warning,performance,portability \
  --std=c++20 --library=googletest --library=posix --suppress=missingIncludeSystem --suppress='*:/usr/*' \
  --project="$build/compile_commands.json" -i "$build" -i /usr/src/googletest || status=1
[ $status -eq 0 ] && echo "formatting and static analysis clean"
exit $status
