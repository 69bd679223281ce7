#!/usr/bin/env bash
# Installs what is needed, builds the program alone with the product's
# settings and starts Zovrin.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
root="$zovrin_root"
# Said before anything is installed or built: without a display there is
# nothing to show.
zovrin_require_display
# A second run.sh waits here until the first has installed and built, then
# starts the program, which hands its arguments to the running one.
zovrin_lock "$root/build"
if [ "${ZOVRIN_SKIP_DEPS:-0}" != 1 ]; then
  # Not given the lock: a service that a package starts would keep it.
  "$root/scripts/install-deps.sh" {zovrin_lock_fd}>&-
  zovrin_require_display
fi
# The program only, with the product's settings (tests and benchmarks are
# scripts/test.sh's).
zovrin_configure "$root/build" -DCMAKE_BUILD_TYPE=Release -DZOVRIN_WERROR=ON \
  -DZOVRIN_TESTS=OFF -DZOVRIN_BENCH=OFF
cmake --build "$root/build" --target zovrin
zovrin_unlock
exec "$root/build/src/zovrin" "$@"
