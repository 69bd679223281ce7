#!/usr/bin/env bash
# Configures build/ as a release tree from the defaults and the options
# given here alone (e.g. -DZOVRIN_WEB_HOST=localhost; nothing stays from an
# earlier command) and builds everything it holds.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
root="$zovrin_root"
zovrin_lock "$root/build"
zovrin_configure "$root/build" -DCMAKE_BUILD_TYPE=Release -DZOVRIN_WERROR=ON "$@"
cmake --build "$root/build"
