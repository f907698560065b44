#!/usr/bin/env bash
# Runs a command in a private sandbox for tests (needs root):
#   sandbox.sh [--ca FILE] [--net] [--online] [--addr ADDR/PREFIX]... -- command [args...]
#
#   --ca FILE   the system CA bundle seen by the command (and its children) also
#               holds FILE, through a bind mount in a private mount namespace;
#               nothing outside the sandbox changes. The product has no
#               test-only trust switch; this is how tests make it trust the test CA.
#   --net       a private network namespace with only loopback up; tests may
#               reach private addresses only inside such a namespace.
#   --online    like --net, with a default route over loopback, so GIO's network
#               monitor (and with it a web view's navigator.onLine) reports a
#               network; traffic to other hosts loops back and is dropped there.
#   --addr A    adds address A (e.g. 10.77.0.9/32) to loopback inside the
#               namespace (implies --net), so peers can listen on it.
set -euo pipefail

bundle=/etc/ssl/certs/ca-certificates.crt

if [ "${1:-}" = "--inside" ]; then
  shift
  ca="" addrs=() net=0 online=0
  while [ $# -gt 0 ]; do
    case "$1" in
      --ca) ca=$2; shift 2 ;;
      --net) net=1; shift ;;
      --online) net=1 online=1; shift ;;
      --addr) addrs+=("$2"); net=1; shift 2 ;;
      --) shift; break ;;
      *) echo "sandbox: unknown option $1" >&2; exit 2 ;;
    esac
  done
  if [ "$net" = 1 ]; then
    ip link set lo up
    for a in "${addrs[@]}"; do ip addr add "$a" dev lo; done
    [ "$online" = 1 ] && ip route add default dev lo
  fi
  if [ -n "$ca" ]; then
    merged=$(mktemp "${TMPDIR:-/tmp}/sandbox-ca.XXXXXX")
    cat "$bundle" "$ca" >"$merged"
    chmod 644 "$merged"
    mount --bind "$merged" "$bundle"
    rm -f "$merged"  # the mount keeps the file alive
  fi
  exec "$@"
fi

args=("$@") net=0
for a in "$@"; do
  case "$a" in --net|--online|--addr) net=1 ;; --) break ;; esac
done
if [ "$(id -u)" != 0 ]; then
  # shellcheck source=../ci/skip.sh
  . "$(dirname "$0")/../ci/skip.sh"
  skip_test "the sandbox needs root (unshare of mount and network namespaces)" "${args[@]}"
fi
flags=(-m --propagation private)
[ "$net" = 1 ] && flags+=(-n)
exec unshare "${flags[@]}" "$0" --inside "${args[@]}"
