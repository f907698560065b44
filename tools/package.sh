#!/usr/bin/env bash
# tools/package.sh TREE OUT_DIR: the Debian package of the program built in
# TREE (the optimised tree), written to OUT_DIR/<name>_<version>_<arch>.deb;
# prints the package's path. Run by `./dev package` after the build.
#
# The package is put together from a staged root (the tree's install rules,
# then dpkg-deb) rather than by CPack, so that every file and field of it is
# in this one script: Depends from dpkg-shlibdeps on the installed binaries,
# the copyright file with the fonts' licences, the changelog and md5sums that
# lintian asks for, and a lintian run that fails the step on any error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tree=$(cd "$1" && pwd)
out=$2

say() { printf 'package: %s\n' "$*" >&2; }

name=$(sed -n 's/^inline constexpr std::string_view kPackageName = "\(.*\)";$/\1/p' "$root/config/app/app_config.h")
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$tree/CMakeCache.txt")
arch=$(dpkg --print-architecture)
[ -n "$name" ] && [ -n "$version" ] || { say "cannot read the package name or version"; exit 1; }
for license in "$root/dist/fonts/LICENSE" "$root/dist/pos/fonts/LICENSE"; do
  [ -f "$license" ] || { say "$license is missing: the POS page is not built (./dev build)"; exit 1; }
done

work=$tree/package
stage=$work/root
rm -rf "$work"
mkdir -p "$stage/DEBIAN" "$out"
DESTDIR=$stage cmake --install "$tree" --prefix /usr --strip >/dev/null

docs=$stage/usr/share/doc/$name
mkdir -p "$docs"
# A licence text as the body of a copyright-file field: each line indented,
# empty lines as " .".
as_field() { sed -e 's/[[:space:]]*$//' -e 's/^$/./' -e 's/^/ /' "$1"; }
{
  cat "$root/packaging/copyright"
  printf '\nFiles: dist/fonts/*\nCopyright: 2022 The Alexandria Project Authors (https://github.com/Gue3bara/Alexandria)\n'
  printf 'Comment: Alexandria, the Latin and Arabic faces (the Arabic one with its marks placed\n'
  printf ' for the web engine), embedded in the program.\nLicense: OFL-1.1\n'
  as_field "$root/dist/fonts/LICENSE"
  printf '\nFiles: dist/pos/fonts/*\nCopyright: emran-alhaddad (https://github.com/emran-alhaddad/Saudi-Riyal-Font)\n'
  printf 'Comment: Saudi Riyal, the currency sign, embedded in the program.\nLicense: OFL-1.1\n'
  as_field "$root/dist/pos/fonts/LICENSE"
} >"$docs/copyright"
sed "s/@PROJECT_VERSION@/$version/g" "$root/packaging/changelog" | gzip -9n >"$docs/changelog.gz"
gzip -9nf "$stage"/usr/share/man/man*/*.[0-9]

# Owned by root (dpkg-deb --root-owner-group), readable by all; only the
# program is executable.
find "$stage/usr" -type d -exec chmod 0755 {} +
find "$stage/usr" -type f -exec chmod 0644 {} +
chmod 0755 "$stage/usr/bin/$name"

# The installed program finds what it loads from where it is installed.
if grep -rlF -e "$root" -e "$tree" "$stage/usr" >&2; then
  say "the files above name the build's own folders"
  exit 1
fi

# dpkg-shlibdeps reads the package's own control file from debian/.
mkdir -p "$work/src/debian"
printf 'Source: %s\n\nPackage: %s\nArchitecture: any\n' "$name" "$name" >"$work/src/debian/control"
binaries=()
while IFS= read -r -d '' file; do binaries+=("-e$file"); done < <(find "$stage/usr" -type f \( -path '*/bin/*' -o -name '*.so' \) -print0)
depends=$(cd "$work/src" && dpkg-shlibdeps -O "${binaries[@]}" 2>/dev/null | sed -n 's/^shlibs:Depends=//p')
[ -n "$depends" ] || { say "dpkg-shlibdeps found no dependencies"; exit 1; }

(cd "$stage" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum) >"$stage/DEBIAN/md5sums"
chmod 0644 "$stage/DEBIAN/md5sums"
cat >"$stage/DEBIAN/control" <<CONTROL
Package: $name
Version: $version
Architecture: $arch
Maintainer: Tavrenhold <desktop@tavrenhold.com>
Installed-Size: $(du -sk --exclude=DEBIAN "$stage" | cut -f1)
Depends: $depends
Section: misc
Priority: optional
Description: business dashboard, point of sale and receipt printing
 Tavrenhold opens a business's own dashboard in native windows and gives
 its pages desktop services: receipt printing on approved thermal printers,
 notifications, downloads and a check for newer releases.
 .
 It carries a point-of-sale app that signs a register in, sells for cash
 while offline and syncs later, and prints receipts on network or system
 printers.
CONTROL

for metainfo in "$stage"/usr/share/metainfo/*.xml; do
  appstreamcli validate --no-net --explain "$metainfo" >&2 || { say "appstreamcli refuses $metainfo"; exit 1; }
done

deb=$out/${name}_${version}_${arch}.deb
dpkg-deb --root-owner-group -Zxz --build "$stage" "$deb" >/dev/null

# Errors fail the package; the warnings that remain are printed.
if command -v lintian >/dev/null; then
  lint=$(lintian --fail-on error "$deb" 2>&1) || {
    printf '%s\n' "$lint" >&2
    say "lintian reports errors"
    exit 1
  }
  lint=$(printf '%s\n' "$lint" | grep -v '^running with root privileges is not recommended' || true)
  [ -z "$lint" ] || printf '%s\n' "$lint" >&2
else
  say "lintian is missing (tools/apt-packages.txt)"
  exit 1
fi
printf '%s\n' "$deb"
