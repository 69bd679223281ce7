#!/usr/bin/env bash
# Installs what is needed, builds and starts Zovrin.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ "${ZOVRIN_SKIP_DEPS:-0}" = 1 ] || "$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
exec "$root/build/src/zovrin" "$@"
