#!/usr/bin/env bash
# Configures and builds the release tree in build/.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cmake -S "$root" -B "$root/build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZOVRIN_WERROR=ON "$@"
cmake --build "$root/build" --parallel
