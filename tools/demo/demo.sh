#!/usr/bin/env bash
# Tries the program against a demo business, in a sandbox of its own:
#   sudo ./dev demo [--keep]   the program on your display
#   ./dev demo --user NAME     the same, started as root where sudo is not
#                              installed: the program runs as NAME
#   ./dev demo --check         (as root) on Xvfb: prints an order's receipt from
#                              the dashboard, pairs Point of Sale, sells, prints
#                              the receipt, reads its codes, closes the shift
#
#   demo.sh [--build] [--check] [--keep] [--user NAME]
#
# --build builds the program first (./dev build, as the owner of the tree). Root is needed for the sandbox alone: private mount and
# network namespaces (tests/support/certs/with-test-ca.sh), in which the test
# CA is trusted, a hosts file names the demo business and the default route is
# loopback, so nothing reaches any other network. Everything it starts runs as
# the user who ran sudo, or the one --user names (tools/demo/demo.py), in a
# temporary folder that is removed at the end unless --keep is given.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
here=$root/tools/demo
tree=$root/build

say() { printf 'demo: %s\n' "$*" >&2; }

build=0 check=0 keep=0 user=
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build=1 ;;
    --check) check=1 ;;
    --keep) keep=1 ;;
    --user)
      [ $# -ge 2 ] || { say "--user needs the name of the user to run the program as"; exit 2; }
      user=$2; shift ;;
    *) say "usage: ./dev demo [--check] [--keep] [--user NAME]"; exit 2 ;;
  esac
  shift
done

if [ "$(id -u)" != 0 ]; then
  if [ "$check" = 1 ]; then
    # As a test: skipped (77) where it cannot run, a failure under CI.
    # shellcheck source=tests/support/ci/skip.sh
    . "$root/tests/support/ci/skip.sh"
    skip_test "the demo's sandbox needs root (private mount and network namespaces)" demo
  fi
  say "the demo needs root to make its sandbox (private mount and network namespaces,"
  say "so the demo business and printer exist only there); the program itself runs as you."
  say "run: sudo ./dev demo (or, as root where sudo is not installed: ./dev demo --user $(id -un))"
  exit 1
fi

# Builds as the owner of the source tree, so root leaves no files of its own there.
as_owner() {
  local owner
  owner=$(stat -c %u "$root")
  if [ "$owner" != 0 ]; then
    setpriv --reuid="$owner" --regid="$(stat -c %g "$root")" --init-groups --reset-env "$@"
  else
    "$@"
  fi
}

needed=(unshare ip mount setpriv node dbus-run-session gnome-keyring-daemon gdbus cmake)
[ "$check" = 1 ] && needed+=(Xvfb openbox xdotool xprop zbarimg)
missing=()
for tool in "${needed[@]}"; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
[ -x /usr/bin/python3 ] || missing+=(/usr/bin/python3)
if [ ${#missing[@]} -gt 0 ]; then
  say "missing: ${missing[*]} (./dev setup installs them)"
  exit 1
fi

if [ "$build" = 1 ]; then
  as_owner "$root/dev" build
fi
if [ ! -f "$tree/build.ninja" ]; then
  say "the program is not built: run ./dev build (or sudo ./dev demo, which builds it)"
  exit 1
fi
# The printer peer is a test program, not built by default in this tree.
as_owner cmake --build "$tree" --target tavrenhold-desktop printer_peer escpos-png >/dev/null

args=(--program "$tree/src/tavrenhold-desktop" --peer "$tree/tests/support/peers/printer_peer"
      --decoder "$tree/tools/escpos-png")
[ "$check" = 1 ] && args+=(--check)
[ "$keep" = 1 ] && args+=(--keep)
if [ -n "$user" ]; then
  id -u -- "$user" >/dev/null 2>&1 || { say "no user \"$user\" on this computer"; exit 2; }
  args+=(--user "$user")
fi

names=(--name "$(/usr/bin/python3 -B -c 'import sys; sys.path.insert(0, sys.argv[1]); import business; print(business.NAME)' "$here")")
addrs=()
for address in $(/usr/bin/python3 -B -c 'import sys; sys.path.insert(0, sys.argv[1]); import business; print(business.ADDRESS, business.PRINTER_ADDRESS)' "$here"); do
  addrs+=(--addr "$address/32")
done

status=0
"$root/tests/support/certs/with-test-ca.sh" "${names[@]}" --online "${addrs[@]}" -- \
  /usr/bin/python3 -B "$here/demo.py" "${args[@]}" || status=$?
exit "$status"
