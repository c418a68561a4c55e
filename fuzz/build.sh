#!/usr/bin/env bash
# Configures and builds the fuzz targets in their own clang build: build/fuzz.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build/fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DPAPERLARK_FUZZ=ON -DPAPERLARK_TESTS=OFF >/dev/null
cmake --build "$root/build/fuzz" -j2
