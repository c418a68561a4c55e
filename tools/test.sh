#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an optimised
# build with library assertions, and a build under AddressSanitizer and
# UndefinedBehaviorSanitizer. Then the tests that run threads of their own under
# ThreadSanitizer, and last the fuzz targets (clang) once over their seeds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps.sh"
export QT_QPA_PLATFORM=offscreen

configure() {
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPAPERLARK_WERROR=ON "$@" >/dev/null
}

run_suite() {
  local dir="$1"; shift
  configure "$dir" "$@"
  cmake --build "$dir" -j2
  (cd "$dir" && ctest --output-on-failure -j2)
}

run_suite "$root/build/test"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite "$root/build/asan" -DPAPERLARK_SANITIZE=address

# What runs on threads of its own: the EPUB's read-ahead, fetches while clicks run, and the
# cleaning's count and chapters cut short. The window's tests use Qt, which is not built
# for the sanitizer, so they run in the two builds above only.
configure "$root/build/tsan" -DPAPERLARK_SANITIZE=thread
cmake --build "$root/build/tsan" -j2 --target core_tests
TSAN_OPTIONS=halt_on_error=1 "$root/build/tsan/tests/core_tests" \
  --gtest_filter='ReadAhead.*:Epub*:ParallelCrawl.*:Http.ACancelled*:Http.TransfersOfSeveralThreads*:*.*DuringAFetch*:*.*DuringItsFetch:*KeepsToWhatItWasStartedWith:*KeepToTheCrawlsDirectory*:*DuringTheLastRecordWrite*:*AStopEndsThePause*:Cleaning.ACancelEndsAFindUnderWay:CleanMerge.TheCountEndsWhenCancelledDuringItsRun:CleanMerge.ClosingTheWindowChangesNothingDuringItsFetch' \
  --gtest_brief=1

# Every seed once, among them pages and records that crashed or hung the core before.
bash "$root/fuzz/build.sh"
bash "$root/fuzz/regress.sh" "$root/build/fuzz"
