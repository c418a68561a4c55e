#!/usr/bin/env bash
# Installs what is missing, builds a release build and starts Paperlark in the
# current working directory (where it keeps setup.ini).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
bash "$root/tools/deps.sh"
cmake -S "$root" -B "$root/build/release" -DCMAKE_BUILD_TYPE=Release -DPAPERLARK_TESTS=OFF >/dev/null
cmake --build "$root/build/release" -j2 --target paperlark
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "paperlark: no display found (neither DISPLAY nor WAYLAND_DISPLAY is set); to run without one: apt-get install xvfb && xvfb-run -a $root/build/release/paperlark" >&2
  exit 1
fi
exec "$root/build/release/paperlark"
