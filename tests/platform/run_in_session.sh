#!/usr/bin/env bash
# Runs one test program with a fresh HOME and XDG folders, on a private session bus
# that activates no services (nothing on it but what the test starts itself).
#   run_in_session.sh program [args...]
set -euo pipefail

root=$(mktemp -d "${TMPDIR:-/tmp}/tav-platform.XXXXXX")
trap 'rm -rf "$root"' EXIT

mkdir -p "$root/home" "$root/system/share" "$root/system/etc/xdg" "$root/services" \
         "$root/records" "$root/runtime"
chmod 700 "$root/runtime"

cat >"$root/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$root</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$root/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF

export HOME=$root/home
export XDG_CONFIG_HOME=$HOME/.config
export XDG_DATA_HOME=$HOME/.local/share
export XDG_CACHE_HOME=$HOME/.cache
export XDG_STATE_HOME=$HOME/.local/state
export XDG_RUNTIME_DIR=$root/runtime
export XDG_DATA_DIRS=$root/system/share
export XDG_CONFIG_DIRS=$root/system/etc/xdg
export PLATFORM_TEST_RECORD_DIR=$root/records
export GSETTINGS_BACKEND=memory
export GIO_USE_VFS=local
unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY XDG_CURRENT_DESKTOP XDG_SESSION_TYPE

dbus-run-session --config-file="$root/bus.conf" -- "$@"
