#!/usr/bin/env bash
# program_test.sh PROGRAM: runs inside the GUI runner (fresh HOME and XDG folders).
# Each start gets a session bus of its own, so no start is a second instance of another.
set -uo pipefail
program=$1
id=com.tavrenhold.desktop
failures=0
fail() { printf 'FAIL: %s\n' "$*" >&2; failures=$((failures + 1)); }
check() { local what=$1; shift; if "$@"; then printf 'ok: %s\n' "$what"; else fail "$what"; fi; }
mode() { stat -c %a "$1" 2>/dev/null; }
launcher_viewable() { xwininfo -name Tavrenhold 2>/dev/null | grep -q 'Map State: IsViewable'; }
# The sizes of the launcher's window icon, as the window manager reads them.
icon_sizes() { xprop -len 1000000 -name Tavrenhold -notype _NET_WM_ICON 2>/dev/null | sed -n 's/^.*Icon (\([0-9]* x [0-9]*\)):$/\1/p' | tr '\n' ' '; }

# --- a fresh start: folders, printer store, and the launcher shown ----------
log=$(mktemp)
dbus-run-session -- "$program" >"$log" 2>&1 &
runner=$!
for _ in $(seq 300); do
  launcher_viewable && [ -f "$XDG_DATA_HOME/$id/thermal.sqlite" ] && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
check "configuration folder is 0700" [ "$(mode "$XDG_CONFIG_HOME/$id")" = 700 ]
check "data folder is 0700" [ "$(mode "$XDG_DATA_HOME/$id")" = 700 ]
check "thermal.sqlite holds both tables" \
  [ "$(sqlite3 "$XDG_DATA_HOME/$id/thermal.sqlite" "select group_concat(name) from (select name from sqlite_master where type='table' order by name)")" = "approvals,jobs" ]
check "the launcher is visible" launcher_viewable
check "the link handler entry is written" [ -f "$XDG_DATA_HOME/applications/$id.desktop" ]
sizes=$(icon_sizes)
check "the launcher has the program's icon at every size (has: $sizes)" \
  [ "$sizes" = "16 x 16 24 x 24 32 x 32 48 x 48 64 x 64 256 x 256 " ]
# The program quits on SIGTERM; dbus-run-session then ends with it.
pkill_target=$(pgrep -P "$runner" -x "$(basename "$program" | cut -c1-15)" || true)
if [ -n "$pkill_target" ]; then kill -TERM "$pkill_target"; fi
wait "$runner"; status=$?
check "a quit by SIGTERM ends with status 0 (was $status)" [ "$status" = 0 ]
grep -q "could not\|Failed to setup" "$log" && fail "unexpected start-up message: $(cat "$log")"
rm -f "$log"

# --- Ctrl+Q quits through the menu's Quit item --------------------------------
dbus-run-session -- "$program" >/dev/null 2>&1 &
runner=$!
for _ in $(seq 300); do launcher_viewable && break; sleep 0.1; done
# A key pressed while the window is still taking the focus may go nowhere:
# pressed again until the program has ended, a few times at most.
for _ in $(seq 5); do
  xdotool key --clearmodifiers ctrl+q
  for _ in $(seq 20); do kill -0 "$runner" 2>/dev/null || break 2; sleep 0.1; done
done
if kill -0 "$runner" 2>/dev/null; then
  fail "Ctrl+Q did not quit"
  pkill -TERM -P "$runner" || true
fi
wait "$runner"; status=$?
check "a quit by Ctrl+Q ends with status 0 (was $status)" [ "$status" = 0 ]

# --- start-up failures: status 101, the message, no window ----------------
expect_failure() { # name message env...
  local name=$1 message=$2; shift 2
  local err; err=$(mktemp)
  env "$@" dbus-run-session -- "$program" >/dev/null 2>"$err"
  local status=$?
  check "$name: status 101 (was $status)" [ "$status" = 101 ]
  check "$name: says '$message'" grep -q "^$message" "$err"
  check "$name: no launcher window" bash -c '! xwininfo -name Tavrenhold >/dev/null 2>&1'
  rm -f "$err"
}

blocked=$(mktemp -d)
touch "$blocked/data-file"
expect_failure "data folder is a file" "could not start Tavrenhold desktop: " \
  XDG_DATA_HOME="$blocked/data-file"

mkdir -p "$blocked/data/$id/thermal.sqlite"
expect_failure "thermal.sqlite cannot be opened" \
  "Failed to setup app: error encountered during setup hook: " XDG_DATA_HOME="$blocked/data"
rm -rf "$blocked"

[ "$failures" = 0 ] || { printf '%s check(s) failed\n' "$failures" >&2; exit 1; }
