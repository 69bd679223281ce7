#!/usr/bin/env bash
# Runs the webview benchmarks (Zovrin beside a bare WebKitGTK program) under
# a virtual display and a private session bus, and prints the table.
#   bench/run_webview_bench.sh [build-dir] [webview_bench options]
# Options: --starts N (start-up runs per program, 30), --rounds R and
# --batches B (round-trip processes per program and batches in each, 4 and
# 5), --calls C (calls per batch, 2000), --memory M (memory runs, 5),
# --pending P (runs per program of 10,000 and of 100,000 calls sent at
# once, 3).
# Exits 3 when a target is missed.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
[ $# -gt 0 ] && shift
bench="$build/bench"
for exe in webview_bench zovrin_webview bare_webview; do
  [ -x "$bench/$exe" ] || { echo "missing $bench/$exe: build with -DZOVRIN_BENCH=ON" >&2; exit 1; }
done

# Peak resident memory of each whole program as /usr/bin/time sees it, beside
# the figures the probes read from /proc themselves.
xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- bash -c '
  set -e
  for exe in zovrin_webview bare_webview; do
    "$0/$exe" first-call >/dev/null 2>&1  # warm the file cache and the session
    /usr/bin/time -v "$0/$exe" memory 2>&1 >/dev/null | sed -n "s/^\tMaximum resident set size (kbytes): /$exe max RSS (time -v), kB: /p"
  done
  "$0/webview_bench" "${@}"
' "$bench" "$@"
