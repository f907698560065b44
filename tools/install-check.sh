#!/usr/bin/env bash
# tools/install-check.sh PACKAGE.deb: proves the package on a machine that never
# saw the build. A fresh Debian 12 root, made with mmdebstrap from the package
# mirror this machine is configured with, gets `apt-get install ./the.deb`
# without the recommended packages, so the program must run on what its
# Depends bring (and the check unpacks a third as much); the
# installed program starts there on Xvfb (in a network namespace of its own,
# so it reaches nothing) to its launcher with its icon; then the package is
# purged and the root, with everything made in it, removed.
#
# The fresh root (the base system and the check's own tools: Xvfb, xprop,
# D-Bus) is kept as a tarball under ~/.cache/tavrenhold and made again when the
# mirror configuration or the tool list changes; apt's downloads are kept there
# too, so a run fetches only the package lists. Root is needed for the mount
# namespace and chroot; as a test it is skipped elsewhere, a failure under CI.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
say() { printf 'install check: %s\n' "$*" >&2; }

[ $# -eq 1 ] && [ -f "$1" ] || { say "usage: tools/install-check.sh PACKAGE.deb"; exit 2; }
deb=$(cd "$(dirname "$1")" && pwd)/$(basename "$1")
package=$(dpkg-deb -f "$deb" Package)

if [ "$(id -u)" != 0 ]; then
  # shellcheck source=tests/support/ci/skip.sh
  . "$root/tests/support/ci/skip.sh"
  skip_test "the fresh root needs root (a mount namespace and chroot)" install-check
fi
for tool in mmdebstrap unshare chroot mount tar flock; do
  command -v "$tool" >/dev/null || { say "$tool is missing (tools/apt-packages.txt)"; exit 1; }
done

# The check's own tools in the root, and the two parts of a desktop that the
# package relies on without depending on them; what the package brings is
# apt's to find. desktop-file-utils keeps the menu's index of which entry
# opens which type (GIO reads it), as on every Debian desktop. The X11 session
# bus (dbus-x11) stands for the desktop's: without one, the libraries' "a
# session bus" is met by the systemd user session, which apt then keeps for
# good (its systemd-sysv is marked important).
tools=(xvfb xauth x11-utils dbus dbus-x11 procps libglib2.0-bin desktop-file-utils)
sources=/etc/apt/sources.list.d/debian.sources
[ -f "$sources" ] || sources=/etc/apt/sources.list
cache=${XDG_CACHE_HOME:-$HOME/.cache}/tavrenhold
key=$( { cat "$sources"; printf '%s\n' "${tools[@]}"; } | sha256sum | cut -c1-16)
base=$cache/debian12-$key.tar
archives=$cache/apt-archives
mkdir -p "$cache" "$archives/partial"
# One check at a time on this cache: the root is made once, and apt's
# downloads folder is shared.
exec 9>"$cache/install-check.lock"
flock 9

started=$SECONDS
if [ ! -f "$base" ]; then
  say "making the fresh Debian 12 root from $sources"
  rm -f "$cache"/debian12-*.tar
  # mmdebstrap takes the format from the name: .tar, made aside and moved in
  # whole, so a run cut short leaves no half root to be taken for the cache.
  part=$cache/partial-$key.tar
  mmdebstrap --quiet --variant=apt --include="$(IFS=,; echo "${tools[*]}")" bookworm "$part" "$sources"
  mv "$part" "$base"
  say "made $base in $((SECONDS - started)) s"
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/tav-install-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
fresh=$work/root
mkdir -p "$fresh"
tar -C "$fresh" -xf "$base"
say "fresh root ready in $((SECONDS - started)) s"
cp "$deb" "$fresh/tmp/"
cp -L /etc/resolv.conf "$fresh/etc/resolv.conf"
# The root is thrown away afterwards: dpkg need not sync each file it unpacks.
echo force-unsafe-io >"$fresh/etc/dpkg/dpkg.cfg.d/tav-unsafe-io"

# The steps inside the root; $1 is the package file, $2 the package's name.
cat >"$fresh/tmp/check.sh" <<'CHECK'
set -euo pipefail
deb=$1 package=$2
say() { printf 'install check: %s\n' "$*" >&2; }
fail() { say "FAIL: $*"; exit 1; }
export DEBIAN_FRONTEND=noninteractive LC_ALL=C.UTF-8
installed() { dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | sed -n 's/^ii  *//p' | sort; }

installed >/tmp/before
apt-get install -y -q --no-install-recommends "$deb" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; fail "apt-get install refused the package"; }
installed >/tmp/after
brought=$(comm -13 /tmp/before /tmp/after | grep -vx "$package" || true)
say "apt-get install brought $(printf '%s\n' "$brought" | grep -c .) package(s) beside $package ($SECONDS s)"
tools=$(printf '%s\n' "$brought" | grep -E '^(gcc|g\+\+|cpp|make|cmake|ninja-build|binutils|dpkg-dev|libc6-dev|pkg-config|pkgconf|clang)(-[0-9.]+)?$|-dev$' || true)
[ -z "$tools" ] || fail "the package brought build tools: $(echo $tools)"
for file in /usr/bin/tavrenhold-desktop /usr/lib/tavrenhold-desktop/web-extension/libtavrenhold_web_extension.so \
            /usr/share/applications/com.tavrenhold.desktop.desktop /usr/share/metainfo/com.tavrenhold.desktop.metainfo.xml \
            /usr/share/icons/hicolor/256x256/apps/com.tavrenhold.desktop.png; do
  [ -f "$file" ] || fail "$file is not installed"
done
# Links of the scheme open the installed entry for every user, with nothing
# registered per user (GIO, as the desktop asks it).
handler=$(HOME=/tmp/nobody gio mime x-scheme-handler/tavrenhold 2>&1 || true)
case "$handler" in
  *"Default application for “x-scheme-handler/tavrenhold”: com.tavrenhold.desktop.desktop"*) ;;
  *) fail "the installed entry is not the link handler: $handler" ;;
esac

# The installed program, as a user starts it from the menu.
export HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime DISPLAY=:71
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
Xvfb :71 -nolisten tcp -screen 0 1280x1024x24 >/tmp/xvfb.log 2>&1 &
xvfb=$!
for _ in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
cd "$HOME"
dbus-run-session -- tavrenhold-desktop >/tmp/program.log 2>&1 &
session=$!
viewable() { xwininfo -name Tavrenhold 2>/dev/null | grep -q 'Map State: IsViewable'; }
for _ in $(seq 600); do
  viewable && break
  kill -0 "$session" 2>/dev/null || break
  sleep 0.1
done
status=0
if ! viewable; then
  cat /tmp/program.log >&2
  say "FAIL: the installed program did not show its launcher"
  status=1
else
  sizes=$(xprop -len 1000000 -name Tavrenhold -notype _NET_WM_ICON | sed -n 's/^.*Icon (\([0-9]*\) x [0-9]*):$/\1/p' | tr '\n' ' ')
  if [ "$sizes" = "16 24 32 48 64 256 " ]; then
    say "the installed program shows its launcher with its icon (sizes $sizes; $SECONDS s)"
  else
    say "FAIL: the launcher's icon sizes are \"$sizes\""
    status=1
  fi
  if [ -e "$HOME/.local/share/applications/com.tavrenhold.desktop.desktop" ]; then
    say "FAIL: the program wrote a link handler of its own beside the installed one"
    status=1
  fi
fi
program=$(pgrep -P "$session" -x tavrenhold-desk || true)
[ -z "$program" ] || kill -TERM "$program"
wait "$session" || true
kill "$xvfb" 2>/dev/null || true
wait "$xvfb" 2>/dev/null || true
[ "$status" = 0 ] || exit 1

# What was installed for the package alone goes with it, even where a package
# of the root only recommends it: the root had no recommended packages before.
apt-get purge -y -q --autoremove -o APT::AutoRemove::RecommendsImportant=false "$package" >/tmp/apt.log 2>&1 || { cat /tmp/apt.log >&2; fail "apt-get purge failed"; }
installed >/tmp/purged
cmp -s /tmp/before /tmp/purged || fail "the purge left packages behind: $(comm -13 /tmp/before /tmp/purged | tr '\n' ' ')"
for path in /usr/bin/tavrenhold-desktop /usr/lib/tavrenhold-desktop /usr/share/doc/$package; do
  [ ! -e "$path" ] || fail "$path is still there after the purge"
done
say "purged: the root holds the packages it started with ($SECONDS s)"
CHECK

# Private mounts and process ids: nothing mounted or started here outlives the
# check or is seen outside.
say "installing $(basename "$deb") into a fresh Debian 12 root"
status=0
unshare --mount --propagation private --pid --fork -- /bin/bash -euo pipefail -c '
  fresh=$1 archives=$2 deb=$3 package=$4
  mount -t proc proc "$fresh/proc"
  mount --rbind /dev "$fresh/dev"
  mount -t sysfs sysfs "$fresh/sys"
  mount --bind "$archives" "$fresh/var/cache/apt/archives"
  # apt in the root fetches from the mirror; the program runs in a network
  # namespace of its own, with nothing but a loopback that is down.
  chroot "$fresh" /bin/bash -c "apt-get -q update >/dev/null && apt-get -qq install --no-install-recommends --download-only -y /tmp/$deb >/dev/null" ||
    { echo "install check: fetching the dependencies failed" >&2; exit 1; }
  echo "install check: package lists and dependencies fetched ($SECONDS s)" >&2
  unshare --net -- chroot "$fresh" /bin/bash /tmp/check.sh "/tmp/$deb" "$package"
' check "$fresh" "$archives" "$(basename "$deb")" "$package" || status=$?
say "took $((SECONDS - started)) s"
exit "$status"
