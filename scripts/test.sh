#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test, suite by suite:
#   native    the native build: unit and end-to-end tests,
#   lint      clang-format, clang-tidy and cppcheck (scripts/lint.sh) over the native build,
#   sanitize  the sanitizer build (clang, ASan and UBSan): the same tests, plus the
#             fuzz targets for FUZZ_SECONDS (default 60) each,
#   windows   the Windows cross build, its tests run under Wine; then the 32-bit
#             one's release checks (line windows32), whose run-time tests say SKIPPED
#             where no 32-bit Wine can run them.
# Set TEST_SUITES to a subset of "lint native sanitize windows" to run fewer.
# Every requested suite runs, also after one has failed. The run ends with one
# line per suite (passed, failed, skipped, seconds) and a total line
# "N passed, N failed, N skipped"; the status is 1 when any suite failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
suites=${TEST_SUITES:-lint native sanitize windows}
has() { [[ " $suites " == *" $1 "* ]]; }
for suite in $suites; do
  case $suite in lint | native | sanitize | windows) ;; *)
    echo "TEST_SUITES: unknown suite '$suite' (known: lint native sanitize windows)" >&2; exit 2 ;;
  esac
done
fuzz_seconds=${FUZZ_SECONDS:-60}
[[ $fuzz_seconds =~ ^[1-9][0-9]*$ ]] || { echo "FUZZ_SECONDS: '$fuzz_seconds' is not a number of seconds" >&2; exit 2; }

# mandoc renders the user guide when a package is made, which the native and
# windows suites both do.
packages=(cmake ninja-build g++ libgtest-dev googletest iproute2 procps strace mandoc)
has native && packages+=(man-db)
has lint && packages+=(clang-format clang-tidy cppcheck)
has sanitize && packages+=(clang libclang-rt-14-dev)
has windows && packages+=(g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix wine64 unzip zip)
scripts/install-packages.sh "${packages[@]}" || exit 1

results=$(mktemp -d)
trap 'rm -rf "$results"' EXIT
summary=()
total_passed=0 total_failed=0 total_skipped=0

# record SUITE PASSED FAILED SKIPPED SECONDS
record() {
  summary+=("$(printf '%-9s %7d %7d %8d %8d' "$@")")
  total_passed=$((total_passed + $2)) total_failed=$((total_failed + $3)) total_skipped=$((total_skipped + $4))
}

# junit_count FILE ATTRIBUTE: the attribute of CTest's <testsuite> element.
junit_count() { sed -n "s/^[[:space:]]*$2=\"\([0-9]*\)\".*/\1/p" "$1" | head -n 1; }

# run_suite NAME PRESET TEST-PRESET [CONFIGURE-ARGUMENTS...]: builds the preset
# and runs the tests of the test preset. A build that fails counts as one failed test.
run_suite() {
  local name=$1 preset=$2 test_preset=$3 started=$SECONDS junit="$results/$1.xml"
  shift 3
  echo "=== $name: build (preset $preset)"
  if ! { cmake --preset "$preset" "$@" >/dev/null && cmake --build --preset "$preset"; }; then
    echo "=== $name: the build failed; its tests did not run"
    record "$name" 0 1 0 $((SECONDS - started))
    return
  fi
  echo "=== $name: tests"
  ctest --preset "$test_preset" -j"$(nproc)" --output-junit "$junit"
  if [ ! -f "$junit" ]; then
    echo "=== $name: ctest gave no results"
    record "$name" 0 1 0 $((SECONDS - started))
    return
  fi
  local tests failures skipped disabled
  tests=$(junit_count "$junit" tests) failures=$(junit_count "$junit" failures)
  skipped=$(junit_count "$junit" skipped) disabled=$(junit_count "$junit" disabled)
  skipped=$((skipped + disabled))
  record "$name" $((tests - failures - skipped)) "$failures" "$skipped" $((SECONDS - started))
}

# Formatting and static analysis need the native build's compile commands.
run_lint() {
  local started=$SECONDS status=0
  echo "=== lint: clang-format, clang-tidy, cppcheck"
  cmake --preset default >/dev/null && scripts/lint.sh build || status=$?
  case $status in
    0) record lint 1 0 0 $((SECONDS - started)) ;;
    77) record lint 0 0 1 $((SECONDS - started)) ;;
    *) record lint 0 1 0 $((SECONDS - started)) ;;
  esac
}

has native && run_suite native default native
# After the native build, whose record of each source's headers lets the lint
# look again only at sources whose code or headers changed.
has lint && run_lint
has sanitize && run_suite sanitize sanitize sanitize -DFUZZ_SECONDS="$fuzz_seconds"
if has windows; then
  # One Wine server for the whole suite instead of one per test program.
  export WINEPREFIX=${WINEPREFIX:-$PWD/build-mingw/wineprefix}
  # The Windows finder is tested against the native device simulator.
  if cmake --preset default >/dev/null && cmake --build --preset default --target devsim; then
    run_suite windows mingw mingw
    run_suite windows32 mingw-i686 mingw-i686
  else
    echo "=== windows: the native device simulator did not build; the suite did not run"
    record windows 0 1 0 0
  fi
fi

echo
echo "=== summary"
printf '%-9s %7s %7s %8s %8s\n' suite passed failed skipped seconds
printf '%s\n' "${summary[@]}"
if [ "$total_skipped" -gt 0 ]; then
  echo "$total_passed passed, $total_failed failed, $total_skipped skipped"
else
  echo "$total_passed passed, $total_failed failed"
fi
[ "$total_failed" -eq 0 ]
