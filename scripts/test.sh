#!/usr/bin/env bash
# Installs what is needed, builds and runs every test:
#   1. the fuzzers (admission, deep links, manifest, minisign, page calls;
#      clang + libFuzzer), each for a bounded time;
#   2. the display-free tests under AddressSanitizer and UBSan;
#   3. the whole suite on the release build, under a virtual display and a
#      private session bus.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
[ "${ZOVRIN_SKIP_DEPS:-0}" = 1 ] || "$root/scripts/install-deps.sh"
jobs=$(nproc)

echo "== fuzzing admission, deep links, release manifests, minisign parsing and page calls"
CC=clang CXX=clang++ cmake -S "$root" -B "$root/build-fuzz" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOVRIN_GUI=OFF -DZOVRIN_TESTS=OFF -DZOVRIN_BENCH=OFF -DZOVRIN_FUZZ=ON >/dev/null
cmake --build "$root/build-fuzz" --parallel "$jobs"
ctest --test-dir "$root/build-fuzz" --output-on-failure -L fuzz

echo "== sanitizer build"
cmake -S "$root" -B "$root/build-asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOVRIN_SANITIZE=ON \
  -DZOVRIN_WERROR=ON -DZOVRIN_BENCH=OFF >/dev/null
cmake --build "$root/build-asan" --parallel "$jobs"
ctest --test-dir "$root/build-asan" --output-on-failure -L unit -j "$jobs"

echo "== release build"
"$root/scripts/build.sh" -DZOVRIN_TESTS=ON -DZOVRIN_BENCH=ON >/dev/null
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
