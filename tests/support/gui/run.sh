#!/usr/bin/env bash
# Runs a command as a desktop session of its own, for GUI tests:
#   run.sh command [args...]
#
# The command gets a private X server (Xvfb), a window manager (openbox, so
# focus, stacking and placement behave as on a desktop), a D-Bus session bus
# (dbus-run-session) and HOME plus every XDG directory in a fresh temporary
# folder, removed afterwards. Its exit status is the runner's.
#
# Environment: TAV_GUI_KEEP=1 keeps the temporary folder (its path is printed);
# TAV_GUI_SCREEN sets the screen geometry (default 1920x1080x24).
set -euo pipefail

say() { printf 'gui-runner: %s\n' "$*" >&2; }

[ $# -gt 0 ] || { say "usage: run.sh command [args...]"; exit 2; }
for tool in Xvfb openbox dbus-run-session xprop; do
  command -v "$tool" >/dev/null || { say "$tool is missing (tools/apt-packages.txt)"; exit 2; }
done

root=$(mktemp -d "${TMPDIR:-/tmp}/tav-gui.XXXXXX")
xvfb_pid="" wm_pid=""
# A web process that is still ending may write into the cache while it goes;
# try again briefly rather than fail a run whose command passed.
remove_root() {
  for _ in 1 2 3 4 5; do
    rm -rf "$root" 2>/dev/null && return 0
    sleep 0.5
  done
  rm -rf "$root" || true
}
cleanup() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  if [ "${TAV_GUI_KEEP:-0}" = 1 ]; then say "kept $root"; else remove_root; fi
}
trap cleanup EXIT
trap 'exit 143' TERM INT

export HOME=$root/home
export XDG_CONFIG_HOME=$root/config XDG_DATA_HOME=$root/data XDG_CACHE_HOME=$root/cache
export XDG_STATE_HOME=$root/state XDG_RUNTIME_DIR=$root/runtime
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_STATE_HOME"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# The XDG user directories (Downloads and the rest) inside the same folder.
mkdir -p "$HOME/Downloads"
printf 'XDG_DOWNLOAD_DIR="$HOME/Downloads"\n' >"$XDG_CONFIG_HOME/user-dirs.dirs"

# Nothing from the outer desktop leaks in.
unset DBUS_SESSION_BUS_ADDRESS WAYLAND_DISPLAY DESKTOP_SESSION XDG_CURRENT_DESKTOP XDG_SESSION_TYPE
export GDK_BACKEND=x11
export NO_AT_BRIDGE=1 GTK_A11Y=none  # no accessibility bus to look for
export GSETTINGS_BACKEND=memory  # no dconf daemon writing into HOME
export LIBGL_ALWAYS_SOFTWARE=1

# Xvfb picks a free display number and writes it to the pipe. Servers that
# start at the same moment can race for a display and its compiled keymap
# ("Failed to activate virtual core keyboard"): such a start is tried again.
start_xvfb() {
  exec {display_fd}<> <(:)
  Xvfb -displayfd "$display_fd" -screen 0 "${TAV_GUI_SCREEN:-1920x1080x24}" -nolisten tcp -noreset \
    >"$root/xvfb.log" 2>&1 &
  xvfb_pid=$!
  display=""
  local started=0
  # Up to 20 s, but no longer than Xvfb lives.
  for _ in $(seq 100); do
    if read -r -t 0.2 display <&"$display_fd"; then break; fi
    kill -0 "$xvfb_pid" 2>/dev/null || break
  done
  [ -n "$display" ] && started=1
  exec {display_fd}>&-
  [ "$started" = 1 ]
}
for attempt in 1 2 3; do
  start_xvfb && break
  kill "$xvfb_pid" 2>/dev/null || true; wait "$xvfb_pid" 2>/dev/null || true
  if [ "$attempt" = 3 ]; then say "Xvfb did not start:"; cat "$root/xvfb.log" >&2; exit 1; fi
  say "Xvfb did not start (attempt $attempt); starting it again"
  sleep "0.$((RANDOM % 9 + 1))"
done
export DISPLAY=:$display

openbox --sm-disable >"$root/openbox.log" 2>&1 &
wm_pid=$!
# The window manager is up once it has claimed the root window.
for _ in $(seq 100); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  kill -0 "$wm_pid" 2>/dev/null || { say "openbox exited:"; cat "$root/openbox.log" >&2; exit 1; }
  sleep 0.1
done

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
