#!/usr/bin/env bash
# Runs a command against a Secret Service of its own, with a temporary HOME:
#   --keyring  gnome-keyring-daemon on a private session bus, login keyring unlocked
#   --hung     a private session bus whose Secret Service never answers
#   --no-bus   no session bus at all
# Every process it starts is stopped by its own pid before it returns.
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)

private_home() {
  home=$(mktemp -d)
  export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
  mkdir -m 0700 "$XDG_RUNTIME_DIR"
  unset DISPLAY WAYLAND_DISPLAY
}

wait_for_secret_service() {
  local i
  for i in $(seq 1 200); do
    if gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner org.freedesktop.secrets 2>/dev/null |
        grep -q true; then
      return 0
    fi
    sleep 0.05
  done
  echo "with_secret_service: the Secret Service did not appear" >&2
  return 1
}

mode=${1:-}
shift || true
case "$mode" in
  --no-bus)
    private_home
    trap 'rm -rf "$home"' EXIT
    DBUS_SESSION_BUS_ADDRESS="unix:path=$home/no-such-bus" "$@"
    ;;
  --keyring | --hung)
    exec dbus-run-session -- "$0" --on-bus "$mode" "$@"
    ;;
  --on-bus)
    service=$1
    shift
    private_home
    if [ "$service" = --keyring ]; then
      printf 'keyring-password-of-the-test' |
        gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
    else
      /usr/bin/python3 "$here/hung_secret_service.py" &
    fi
    service_pid=$!
    trap 'kill "$service_pid" 2>/dev/null; wait "$service_pid" 2>/dev/null; rm -rf "$home"' EXIT
    wait_for_secret_service || exit 1
    "$@"
    ;;
  *)
    echo "usage: with_secret_service.sh --keyring|--hung|--no-bus COMMAND..." >&2
    exit 2
    ;;
esac
