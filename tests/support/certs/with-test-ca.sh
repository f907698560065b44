#!/usr/bin/env bash
# Runs a command that trusts a fresh test CA at the system level:
#   with-test-ca.sh [--name NAME]... [--net] [--online] [--addr ADDR/PREFIX]... -- command [args...]
#
# Makes a CA and a server certificate (make-certs.sh; --name adds a name to
# the server certificate) in a new temporary folder, exports its path as
# TAV_TEST_CERTS, and runs the command through sandbox.sh --ca, so the command
# and its children trust the CA through the system bundle; --net and --addr
# are passed on to the sandbox. The proxy settings of the environment are
# cleared (the tests reach loopback directly) and GSettings is kept in memory,
# so desktop proxy settings do not apply either. Needs root; without it the
# test is skipped (exit 77), or fails under CI. The folder is removed
# afterwards; the command's status is ours.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)

names=() sandbox_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --name) names+=("$2"); shift 2 ;;
    --net) sandbox_args+=(--net); shift ;;
    --online) sandbox_args+=(--online); shift ;;
    --addr) sandbox_args+=(--addr "$2"); shift 2 ;;
    --) shift; break ;;
    *) echo "with-test-ca: unknown option $1" >&2; exit 2 ;;
  esac
done
if [ $# -eq 0 ]; then
  echo "usage: with-test-ca.sh [--name NAME]... [--net] [--online] [--addr A]... -- command [args...]" >&2
  exit 2
fi
if [ "$(id -u)" != 0 ]; then
  # shellcheck source=../ci/skip.sh
  . "$here/../ci/skip.sh"
  skip_test "with-test-ca needs root (the sandbox uses mount and network namespaces)" "$@"
fi

certs=$(mktemp -d "${TMPDIR:-/tmp}/test-ca.XXXXXX")
trap 'rm -rf "$certs"' EXIT
"$here/make-certs.sh" "$certs" "${names[@]}"

unset http_proxy https_proxy ftp_proxy all_proxy no_proxy \
  HTTP_PROXY HTTPS_PROXY FTP_PROXY ALL_PROXY NO_PROXY
export GSETTINGS_BACKEND=memory
export TAV_TEST_CERTS=$certs

status=0
"$here/../sandbox/sandbox.sh" --ca "$certs/ca.pem" "${sandbox_args[@]}" -- "$@" || status=$?
exit "$status"
