#!/usr/bin/env bash
# Runs inside the GUI runner: the session is private and a window shows up,
# managed by the window manager.
set -euo pipefail
fail() { echo "runner check: $*" >&2; exit 1; }

case "$HOME" in "${TMPDIR:-/tmp}"/tav-gui.*) ;; *) fail "HOME is not a fresh folder: $HOME" ;; esac
for v in XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_STATE_HOME XDG_RUNTIME_DIR; do
  dir=${!v}
  [ "${dir#"$(dirname "$HOME")"/}" != "$dir" ] || fail "$v is outside the session folder: $dir"
  [ -d "$dir" ] || fail "$v does not exist: $dir"
done
[ -z "$(ls -A "$HOME/Downloads")" ] || fail "Downloads is not empty"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus"
dbus-send --session --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.ListNames >/dev/null \
  || fail "the session bus does not answer"

xmessage -name tav-runner-probe 'runner probe' &
probe=$!
trap 'kill $probe 2>/dev/null || true' EXIT
win=$(timeout 20 xdotool search --sync --onlyvisible --classname tav-runner-probe | head -n1) \
  || fail "the window did not appear"
# openbox frames every window it manages.
for _ in $(seq 50); do
  xprop -id "$win" _NET_FRAME_EXTENTS 2>/dev/null | grep -q '=' && exit 0
  sleep 0.1
done
fail "the window is not managed by the window manager"
