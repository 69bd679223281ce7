# shellcheck shell=bash
# Sourced by run.sh, build.sh and test.sh: the display check, and one build
# folder configured and built at a time from the options of one command.

zovrin_root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# Whether the X display in DISPLAY lets us in. The program opens X11 only
# (on a Wayland session, XWayland's display).
zovrin_display_answers() {
  [ -n "${DISPLAY:-}" ] || return 1
  if command -v xdpyinfo >/dev/null; then
    timeout 10 xdpyinfo >/dev/null 2>&1
  elif command -v xset >/dev/null; then
    timeout 10 xset q >/dev/null 2>&1
  else
    # Before the packages are in, no X client may be at hand: the server
    # must at least be listening. The caller asks again with xdpyinfo.
    local host="${DISPLAY%:*}" number="${DISPLAY##*:}"
    number="${number%%.*}"
    case "$number" in '' | *[!0-9]*) return 0 ;; esac
    case "$host" in
      '' | unix) [ -S "/tmp/.X11-unix/X$number" ] ;;
      */*) return 0 ;;
      *) timeout 10 bash -c "exec 3<>/dev/tcp/$host/$((6000 + number))" 2>/dev/null ;;
    esac
  fi
}

# Ends the script with a message when the display does not answer.
zovrin_require_display() {
  zovrin_display_answers && return 0
  if [ -n "${DISPLAY:-}" ]; then
    echo "The X display \"$DISPLAY\" does not answer (no X server there, or it does not let this user in)." >&2
  elif [ -n "${WAYLAND_DISPLAY:-}" ]; then
    echo "Zovrin's window needs X11, and this Wayland session has no X display (DISPLAY is not set)." >&2
  else
    echo "There is no display to open Zovrin's window on (DISPLAY is not set)." >&2
  fi
  echo "Start it on a virtual one:" >&2
  echo "  xvfb-run -a dbus-run-session -- $zovrin_root/scripts/run.sh" >&2
  echo "(xvfb-run comes with the packages that $zovrin_root/scripts/install-deps.sh installs)" >&2
  exit 1
}

# Takes the lock of build folder $1, waiting while another command builds
# there. Held until zovrin_unlock; nothing started meanwhile may outlive it.
zovrin_lock() {
  mkdir -p "$1"
  exec {zovrin_lock_fd}>>"$1/.lock"
  if ! flock -n "$zovrin_lock_fd"; then
    echo "Waiting for another command building in $1 to end..." >&2
    flock "$zovrin_lock_fd"
  fi
}

zovrin_unlock() {
  exec {zovrin_lock_fd}>&-
}

# zovrin_configure DIR CMAKE_ARGS...: configures DIR from the defaults and
# CMAKE_ARGS alone: no ZOVRIN_ setting of an earlier command stays. Quiet,
# unless it fails: then the end of its output, which names what is missing.
zovrin_configure() {
  local dir="$1"
  shift
  local log="$dir/configure.log"
  mkdir -p "$dir"
  if ! cmake -S "$zovrin_root" -B "$dir" -G Ninja -U 'ZOVRIN_*' "$@" >"$log" 2>&1; then
    echo "Configuring $dir failed. The end of its output ($log):" >&2
    tail -n 30 "$log" >&2
    return 1
  fi
}

# Fails, naming the files, when a tracked C++ file is not laid out as
# .clang-format says (fix with: clang-format -i FILE).
zovrin_check_format() {
  local files unformatted=()
  mapfile -t files < <(git -C "$zovrin_root" ls-files '*.cpp' '*.hpp' '*.h')
  for f in "${files[@]}"; do
    clang-format --dry-run --Werror "$zovrin_root/$f" >/dev/null 2>&1 || unformatted+=("$f")
  done
  if [ "${#unformatted[@]}" -gt 0 ]; then
    echo "Not formatted as .clang-format says (clang-format -i FILE mends it):" >&2
    printf '  %s\n' "${unformatted[@]}" >&2
    return 1
  fi
  echo "${#files[@]} C++ files formatted as .clang-format says"
}
