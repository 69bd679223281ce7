#!/usr/bin/env bash
# Installs what is needed, builds and starts Zovrin.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ "${ZOVRIN_SKIP_DEPS:-0}" = 1 ] || "$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "Zovrin is built, but there is no display to open its window on." >&2
  echo "On a machine without one, run it on a virtual display:" >&2
  echo "  xvfb-run -a dbus-run-session -- $root/build/src/zovrin" >&2
  exit 1
fi
exec "$root/build/src/zovrin" "$@"
