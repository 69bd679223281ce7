#!/usr/bin/env bash
# Installs what is needed, builds the program alone and starts Zovrin.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
# Said before anything is installed or built: without a display there is
# nothing to show.
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "There is no display to open Zovrin's window on. Start it on a virtual one:" >&2
  echo "  xvfb-run -a dbus-run-session -- $root/scripts/run.sh" >&2
  echo "(xvfb-run comes with the packages that $root/scripts/install-deps.sh installs)" >&2
  exit 1
fi
[ "${ZOVRIN_SKIP_DEPS:-0}" = 1 ] || "$root/scripts/install-deps.sh"
# The program only: tests and benchmarks are scripts/test.sh's.
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOVRIN_WERROR=ON \
  -DZOVRIN_TESTS=OFF -DZOVRIN_BENCH=OFF >/dev/null
cmake --build "$root/build" --parallel --target zovrin
exec "$root/build/src/zovrin" "$@"
