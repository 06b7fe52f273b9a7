#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test, suite by suite:
#   native    the native build: unit and end-to-end tests,
#   lint      clang-format, clang-tidy and cppcheck (scripts/lint.sh) over the native build,
#   sanitize  the sanitizer build (clang, ASan and UBSan): the same tests, plus the
#             fuzz targets for FUZZ_SECONDS (default 60) each,
#   windows   the Windows cross build, its tests run under Wine,
#   windows32 the 32-bit Windows cross build: its release checks here, and its
#             unit and run-time tests under a 32-bit Wine in a throw-away guest
#             (scripts/wine32-guest.sh), made once and kept in a cache; they say
#             SKIPPED where the guest cannot be made, with the reason.
# Set TEST_SUITES to a subset of "lint native sanitize windows windows32" to run fewer.
# TEST_JOBS=N caps the cores it uses (builds, tests, the lint) at N, for a
# machine shared with others; default: every core (nproc).
# CI=true: a suite whose test machine cannot be made here (the 32-bit guest)
# fails rather than skips.
# Every requested suite runs, also after one has failed. The run ends with one
# line per suite (passed, failed, skipped, seconds) and a total line
# "N passed, N failed, N skipped"; the status is 1 when any suite failed.
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
suites=${TEST_SUITES:-lint native sanitize windows windows32}
has() { [[ " $suites " == *" $1 "* ]]; }
for suite in $suites; do
  case $suite in lint | native | sanitize | windows | windows32) ;; *)
    echo "TEST_SUITES: unknown suite '$suite' (known: lint native sanitize windows windows32)" >&2; exit 2 ;;
  esac
done
jobs=${TEST_JOBS:-$(nproc)}
[[ $jobs =~ ^[1-9][0-9]*$ ]] || { echo "TEST_JOBS: '$jobs' is not a number of cores" >&2; exit 2; }
# The builds (cmake --build, also the release check's) and everything that
# asks nproc (the lint's clang-tidy) take the cap too.
export CMAKE_BUILD_PARALLEL_LEVEL=$jobs OMP_THREAD_LIMIT=$jobs
fuzz_seconds=${FUZZ_SECONDS:-60}
[[ $fuzz_seconds =~ ^[1-9][0-9]*$ ]] || { echo "FUZZ_SECONDS: '$fuzz_seconds' is not a number of seconds" >&2; exit 2; }

# mandoc renders the user guide when a package is made, which the native and
# windows suites both do.
packages=(cmake ninja-build g++ libgtest-dev googletest iproute2 procps strace mandoc)
# make: the README's Linux example, which release.examples runs as written.
has native && packages+=(man-db make)
has lint && packages+=(clang-format clang-tidy cppcheck)
has sanitize && packages+=(clang libclang-rt-14-dev)
has windows && packages+=(g++-mingw-w64-x86-64-posix wine64 wine64-preloader unzip zip)
# The 32-bit Wine runs in a guest made with debootstrap and run by QEMU: only
# amd64 packages here, never wine32.
has windows32 && packages+=(g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64 wine64-preloader unzip zip qemu-system-x86 qemu-utils debootstrap)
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
  ctest --preset "$test_preset" -j"$jobs" --output-junit "$junit"
  if [ ! -f "$junit" ]; then
    echo "=== $name: ctest gave no results"
    record "$name" 0 1 0 $((SECONDS - started))
    return
  fi
  local passed failed skipped
  read -r passed failed skipped < <(junit_results "$junit")
  record "$name" "$passed" "$failed" "$skipped" $((SECONDS - started))
}

# junit_results FILE: "PASSED FAILED SKIPPED" of a CTest JUnit file.
junit_results() {
  local tests failures skipped disabled
  tests=$(junit_count "$1" tests) failures=$(junit_count "$1" failures)
  skipped=$(junit_count "$1" skipped) disabled=$(junit_count "$1" disabled)
  skipped=$((skipped + disabled))
  echo $((tests - failures - skipped)) "$failures" "$skipped"
}

# The 32-bit Windows build's tests that need no 32-bit Wine (they read the
# programs or build the package) run here; the others, its unit tests and every
# test that runs its programs, run in one boot of the guest of
# scripts/wine32-guest.sh, which holds the 32-bit Wine this machine cannot run.
windows32_here='^release\.(version_resource\..*|package|reproducible|collect|guide)$'
# Not in the guest: under its software CPU each takes minutes (a Wine server
# per namespace, a start of Wine per case), and on a busy machine the finder's
# window of one to two seconds closes before the replies are read. The 64-bit
# build runs them.
windows32_not_in_guest='^(trawlnet_e2e_netns|trawlnet_e2e_operator\..*|release\.batch)$'
run_windows32() {
  local started=$SECONDS here="$results/windows32.xml" guest_junit=$PWD/build-mingw-i686/wine32-guest.xml
  echo "=== windows32: build (preset mingw-i686)"
  if ! { cmake --preset mingw-i686 >/dev/null && cmake --build --preset mingw-i686; }; then
    echo "=== windows32: the build failed; its tests did not run"
    record windows32 0 1 0 $((SECONDS - started))
    return
  fi
  echo "=== windows32: tests here (no 32-bit Wine needed)"
  ctest --preset mingw-i686 -j"$jobs" -R "$windows32_here" --output-junit "$here"
  local passed=0 failed=1 skipped=0 p f s why guest_tests
  [ -f "$here" ] && read -r passed failed skipped < <(junit_results "$here")
  guest_tests=$(ctest --preset mingw-i686 -N -E "$windows32_here|$windows32_not_in_guest" | sed -n 's/^Total Tests: //p')
  if ! why=$(scripts/wine32-guest.sh check); then
    if [ "${CI:-}" = true ]; then
      # CI's machine is made to run every suite: a guest it cannot make is a fault to mend.
      echo "=== windows32: FAILED: ${guest_tests:-0} tests under a 32-bit Wine could not run (CI=true): $why"
      record windows32 "$passed" $((failed + 1)) "$skipped" $((SECONDS - started))
      return
    fi
    echo "=== windows32: SKIPPED: ${guest_tests:-0} tests under a 32-bit Wine: $why"
    record windows32 "$passed" "$failed" $((skipped + ${guest_tests:-0})) $((SECONDS - started))
    return
  fi
  echo "=== windows32: $guest_tests tests under a 32-bit Wine, in the guest (one boot)"
  rm -f "$guest_junit"
  # The guest's Wine: the 32-bit loader, with the 32-bit prefix made with the
  # guest, and one server for the tests that need no namespace of their own
  # (each start of a server costs 10 s or more there). Wine maps the unit
  # tests' programs from the shared folder with pages of zeros (they die at
  # their first instruction; copied, they run): the tests run on a copy of the
  # build folder on the guest's own disk, bound over it.
  cat >"$results/guest.sh" <<GUEST
export WINE=/usr/lib/wine/wine WINEPREFIX=/opt/wine32-prefix WINEDEBUG=-all
build=\$PWD/build-mingw-i686
cp -a "\$build" /var/tmp/build && mount --bind /var/tmp/build "\$build" || exit 1
/usr/lib/wine/wineserver -p && /usr/lib/wine/wine cmd /c exit
# The contained tests (cmake/contain.sh) use it too where they need no
# namespace (cmake/wine-prefix.sh): a server of their own takes minutes here.
export WINE_SHARED_SERVER=1
ctest --test-dir build-mingw-i686 -E '$windows32_here|$windows32_not_in_guest' -j2 --output-on-failure \\
  --output-junit /var/tmp/results.xml
status=\$?
/usr/lib/wine/wineserver -k
umount "\$build" && cp /var/tmp/results.xml '$guest_junit'
exit \$status
GUEST
  local guest_started=$SECONDS
  scripts/wine32-guest.sh run "$PWD" "$results/guest.sh"
  echo "=== windows32: the guest's part took $((SECONDS - guest_started)) s"
  if [ -f "$guest_junit" ]; then
    read -r p f s < <(junit_results "$guest_junit")
  else
    echo "=== windows32: the guest gave no results"
    p=0 f=1 s=0
  fi
  record windows32 $((passed + p)) $((failed + f)) $((skipped + s)) $((SECONDS - started))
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
if has windows || has windows32; then
  # One Wine server for the whole suite instead of one per test program.
  export WINEPREFIX=${WINEPREFIX:-$PWD/build-mingw/wineprefix}
  # The Windows finder is tested against the native device simulator.
  if cmake --preset default >/dev/null && cmake --build --preset default --target devsim; then
    has windows && run_suite windows mingw mingw-full
    has windows32 && run_windows32
  else
    echo "=== windows: the native device simulator did not build; the suites did not run"
    has windows && record windows 0 1 0 0
    has windows32 && record windows32 0 1 0 0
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
