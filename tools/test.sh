#!/usr/bin/env bash
# Installs what is missing, then builds and runs every test twice: an optimised
# build with library assertions, and a build under AddressSanitizer and
# UndefinedBehaviorSanitizer. Last, the fuzz targets (clang) run once over their seeds.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps.sh"
export QT_QPA_PLATFORM=offscreen

run_suite() {
  local dir="$1"; shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j2
  (cd "$dir" && ctest --output-on-failure -j2)
}

run_suite "$root/build/test"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite "$root/build/asan" -DSANITIZE=ON

# Every seed once, among them pages and records that crashed or hung the core before.
bash "$root/fuzz/build.sh"
bash "$root/fuzz/regress.sh" "$root/build/fuzz"
