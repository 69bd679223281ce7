#!/usr/bin/env bash
# Installs what is needed, checks the formatting, builds and runs every test:
#   0. every tracked C++ file as .clang-format lays it out;
#   1. the fuzzers (admission, deep links, manifest, minisign, page calls;
#      clang + libFuzzer), each for a bounded time;
#   2. the display-free tests under AddressSanitizer and UBSan;
#   3. the whole suite on the release build, under a virtual display and a
#      private session bus.
# Each build folder is configured from the options below alone and built
# under its lock.
set -euo pipefail
# shellcheck source=common.sh
. "$(dirname "$0")/common.sh"
root="$zovrin_root"
jobs="${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
if [ "${ZOVRIN_SKIP_DEPS:-0}" != 1 ]; then
  # One installation at a time with run.sh in the same tree.
  zovrin_lock "$root/build"
  "$root/scripts/install-deps.sh" {zovrin_lock_fd}>&-
  zovrin_unlock
fi

echo "== formatting"
zovrin_check_format

echo "== fuzzing admission, deep links, release manifests, minisign parsing and page calls"
zovrin_lock "$root/build-fuzz"
CC=clang CXX=clang++ zovrin_configure "$root/build-fuzz" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DZOVRIN_GUI=OFF -DZOVRIN_TESTS=OFF -DZOVRIN_BENCH=OFF -DZOVRIN_FUZZ=ON
cmake --build "$root/build-fuzz" --parallel "$jobs"
zovrin_unlock
ctest --test-dir "$root/build-fuzz" --output-on-failure -L fuzz

echo "== sanitizer build"
zovrin_lock "$root/build-asan"
zovrin_configure "$root/build-asan" -DCMAKE_BUILD_TYPE=Debug -DZOVRIN_SANITIZE=ON \
  -DZOVRIN_WERROR=ON -DZOVRIN_BENCH=OFF
cmake --build "$root/build-asan" --parallel "$jobs"
zovrin_unlock
ctest --test-dir "$root/build-asan" --output-on-failure -L unit -j "$jobs"

echo "== release build"
zovrin_lock "$root/build"
zovrin_configure "$root/build" -DCMAKE_BUILD_TYPE=Release -DZOVRIN_WERROR=ON \
  -DZOVRIN_TESTS=ON -DZOVRIN_BENCH=ON
cmake --build "$root/build" --parallel "$jobs"
zovrin_unlock
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  ctest --test-dir "$root/build" --output-on-failure -j "$jobs"
