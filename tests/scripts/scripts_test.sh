#!/usr/bin/env bash
# The scripts on a copy of the tree (with a stand-in for the package step):
# run.sh refuses a display that does not answer before installing or
# building; it waits while another command builds in build/ and names a
# package that is missing; each configuration follows from its own command;
# a build with nothing changed runs no step.
# Usage: scripts_test.sh SOURCE_DIR
set -uo pipefail
source_dir="$1"
work="$(mktemp -d)"
xvfb_pid=""
run_pid=""
cleanup() {
  [ -z "$run_pid" ] || kill "$run_pid" 2>/dev/null
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null
  wait
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}
# expect_text FILE TEXT WHAT
expect_text() {
  grep -qF -- "$2" "$1" || fail "$3: no \"$2\" in $1, which ends: $(tail -n 20 "$1" 2>&1)"
}
# Waits until command $1 succeeds, at most $2 seconds.
wait_for() {
  local deadline=$((SECONDS + $2))
  until eval "$1"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

tree="$work/tree"
mkdir "$tree"
tar -C "$source_dir" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$tree" -xf -
# The package step leaves a mark and fails, so that run.sh stops there.
cat >"$tree/scripts/install-deps.sh" <<EOF
#!/usr/bin/env bash
: >"$work/installed"
exit 3
EOF

# A display of our own, which answers.
exec {display_fd}>"$work/display"
Xvfb -displayfd "$display_fd" -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
exec {display_fd}>&-
wait_for '[ -n "$(cat "$work/display")" ]' 60 || {
  echo "FAIL: Xvfb did not start" >&2
  exit 1
}
live=":$(cat "$work/display")"
dead=4711
while [ -e "/tmp/.X11-unix/X$dead" ] || [ -e "/tmp/.X$dead-lock" ]; do dead=$((dead + 1)); done

# Before the packages are there, no X client may be: a PATH without them.
minimal="$work/minimal-bin"
mkdir "$minimal"
for tool in bash dirname timeout mkdir flock; do ln -s "$(command -v "$tool")" "$minimal/$tool"; done

# A display that does not answer is refused at once: nothing installed,
# nothing built. Columns: DISPLAY (- for unset), WAYLAND_DISPLAY, PATH, the
# refusal's text (none: the display answers and run.sh goes on).
while IFS='|' read -r display wayland path text; do
  rm -f "$work/installed"
  rm -rf "$tree/build"
  display="${display/DEAD/:$dead}"
  display="${display/LIVE/$live}"
  text="${text/DEAD/:$dead}"
  what="run.sh with DISPLAY=$display WAYLAND_DISPLAY=$wayland, $path PATH"
  [ "$path" = full ] && path="$PATH" || path="$minimal"
  env_args=(-u DISPLAY -u WAYLAND_DISPLAY PATH="$path")
  [ "$display" = - ] || env_args+=(DISPLAY="$display")
  [ -z "$wayland" ] || env_args+=(WAYLAND_DISPLAY="$wayland")
  env "${env_args[@]}" "$(command -v bash)" "$tree/scripts/run.sh" >"$work/out" 2>"$work/err" </dev/null
  got=$?
  if [ -n "$text" ]; then
    [ "$got" = 1 ] || fail "$what: status $got, not 1"
    expect_text "$work/err" "$text" "$what"
    [ ! -e "$work/installed" ] || fail "$what: installed packages"
    [ ! -e "$tree/build" ] || fail "$what: touched build/"
  else
    [ -e "$work/installed" ] || fail "$what: did not go on to the packages: $(cat "$work/err")"
  fi
done <<EOF
-||full|There is no display
-|wayland-0|full|needs X11
DEAD||full|"DEAD" does not answer
DEAD||minimal|"DEAD" does not answer
LIVE||minimal|
EOF

# Everything found but WebKitGTK.
pc="$work/pkgconfig"
mkdir "$pc"
IFS=: read -r -a pc_dirs <<<"$(pkg-config --variable pc_path pkg-config)"
for dir in "${pc_dirs[@]}"; do
  for file in "$dir"/*.pc; do
    [ -e "$file" ] && [ ! -e "$pc/${file##*/}" ] && ln -s "$file" "$pc/"
  done
done
rm -f "$pc/webkit2gtk-4.1.pc"

# While another command holds build/, run.sh waits and touches nothing;
# then its configure fails and it names the package.
rm -rf "$tree/build"
mkdir "$tree/build"
exec {lock_fd}>>"$tree/build/.lock"
flock "$lock_fd"
DISPLAY="$live" ZOVRIN_SKIP_DEPS=1 PKG_CONFIG_LIBDIR="$pc" PKG_CONFIG_PATH="" \
  bash "$tree/scripts/run.sh" >"$work/out" 2>"$work/err" </dev/null {lock_fd}>&- &
run_pid=$!
if wait_for 'grep -q "Waiting for another command" "$work/err" || ! kill -0 $run_pid 2>/dev/null' 60 &&
  kill -0 "$run_pid" 2>/dev/null; then
  if [ -e "$tree/build/configure.log" ] || [ -e "$tree/build/CMakeCache.txt" ]; then
    fail "run.sh configured build/ while another command held it"
  fi
else
  fail "run.sh did not wait for build/: $(cat "$work/err")"
fi
exec {lock_fd}>&-
wait "$run_pid"
got=$?
run_pid=""
[ "$got" != 0 ] || fail "run.sh without WebKitGTK ended with status 0"
expect_text "$work/err" "webkit2gtk-4.1" "run.sh without WebKitGTK"

# Each command's settings alone: a host given to one configuration is gone
# at the next, which run.sh makes as it does.
configure() {
  (. "$tree/scripts/common.sh" && zovrin_configure "$tree/build" "$@") || fail "configure $*"
}
configure -DCMAKE_BUILD_TYPE=Release -DZOVRIN_WEB_HOST=localhost -DZOVRIN_TESTS=ON
expect_text "$tree/build/CMakeCache.txt" "ZOVRIN_WEB_HOST:STRING=localhost" "configured for localhost"
run_configure=(-DCMAKE_BUILD_TYPE=Release -DZOVRIN_WERROR=ON -DZOVRIN_TESTS=OFF -DZOVRIN_BENCH=OFF)
configure "${run_configure[@]}"
expect_text "$tree/build/CMakeCache.txt" "ZOVRIN_WEB_HOST:STRING=app.zovrin.ai" "configured as run.sh does"
expect_text "$tree/build/config/generated/zovrin/config/build_settings.hpp" "app.zovrin.ai" \
  "the program's settings"

# Built once, configured again as the next run.sh does: nothing to do.
cmake --build "$tree/build" --target zovrin_config_assets >"$work/out" 2>&1 || fail "build: $(cat "$work/out")"
configure "${run_configure[@]}"
ninja -C "$tree/build" -n -d explain zovrin_config_assets >"$work/out" 2>&1
expect_text "$work/out" "no work to do" "a build with nothing changed"

[ "$failures" = 0 ]
