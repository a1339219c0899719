#!/usr/bin/env bash
# Makes the .deb from the build in $1 (CPack over its install rules) and checks it with lintian
# (no error, no warning), installs it with dpkg -i, runs `tarvex --version` and `tarvex demo` from
# /usr/bin, removes it and checks that none of its files is left. Exit 77: skipped after lintian
# when the package cannot be installed here (not root, or the package is already installed, which
# a test must not replace); before it without dpkg or cpack.
set -euo pipefail
build=$(cd "$1" && pwd)
pkg=tarvex-upgrader

skip() { echo "skipped: $*"; exit 77; }
command -v dpkg >/dev/null && command -v cpack >/dev/null || skip "no dpkg or cpack here"

work=$(mktemp -d /tmp/tarvex-deb-test-XXXXXX)
installed=0
cleanup() {
  if [ "$installed" = 1 ]; then dpkg --purge "$pkg" >/dev/null 2>&1 || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$work/out" >"$work/cpack.log" 2>&1) ||
  { cat "$work/cpack.log"; fail "cpack"; }
deb=$(ls "$work"/out/${pkg}_*.deb)
echo "package: $deb"

# What a Debian archive would say of it: any error or warning fails the test (overrides, if any,
# travel in the package with their reasons).
command -v lintian >/dev/null || fail "lintian is not installed (scripts/install-deps.sh installs it)"
if ! lintian --fail-on error,warning --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1; then
  grep -v 'running with root privileges' "$work/lintian.log" >&2
  fail "lintian"
fi
echo "lintian: no error, no warning"

[ "$(id -u)" -eq 0 ] || skip "installing a package needs root"
if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed'; then
  skip "$pkg is installed on this machine already"
fi
# One such test at a time on a machine: the install is machine-wide.
exec 8>/tmp/tarvex-deb-install-test.lock
flock 8

dpkg -i "$deb" || fail "dpkg -i"
installed=1
dpkg-query -L "$pkg" | sort >"$work/files"
for path in /usr/bin/tarvex /usr/bin/tarvex-sim /usr/bin/tarvex_upgrader \
  /usr/lib/udev/rules.d/60-tarvex-upgrader.rules /usr/share/applications/tarvex-upgrader.desktop \
  /usr/share/icons/hicolor/scalable/apps/tarvex-upgrader.svg \
  /usr/share/icons/hicolor/48x48/apps/tarvex-upgrader.png \
  /usr/share/man/man1/tarvex.1.gz /usr/share/bash-completion/completions/tarvex \
  /usr/share/doc/$pkg/copyright /usr/share/doc/$pkg/changelog.gz; do
  grep -qx "$path" "$work/files" || fail "$path is not in the package"
  [ -e "$path" ] || fail "$path was not installed"
done

# The first line is the version; the second names the segment compressor.
version=$(/usr/bin/tarvex --version | head -1)
/usr/bin/tarvex --version | grep -q '^segment compressor: ' ||
  fail "tarvex --version names no compressor: $(/usr/bin/tarvex --version)"
[[ $version =~ ^tarvex\ [0-9]+\.[0-9]+ ]] || fail "tarvex --version said '$version'"
echo "$version"
# One version: the package's, every program's, the AppStream release's.
deb_version=$(dpkg-deb -f "$deb" Version)
[ "$version" = "tarvex $deb_version" ] || fail "package $deb_version, $version"
[ "$(/usr/bin/tarvex_upgrader --version)" = "tarvex_upgrader $deb_version" ] ||
  fail "tarvex_upgrader --version: $(/usr/bin/tarvex_upgrader --version)"
grep -q "<release version=\"$deb_version\"" \
  /usr/share/metainfo/example.quorvel.TarvexUpgrader.metainfo.xml || fail "AppStream release"
# The log window's Korean lines need a Hangul font.
dpkg-deb -f "$deb" Depends | grep -q 'fonts-nanum' || fail "no Hangul font among the Depends"

# The demo as a user would run it: its own folders, the simulator found beside /usr/bin/tarvex.
mkdir -m 700 "$work/home" "$work/run"
HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_RUNTIME_DIR=$work/run \
  TARVEX_REGISTRY= timeout 300 /usr/bin/tarvex demo >"$work/demo.log" 2>&1 ||
  { cat "$work/demo.log"; fail "tarvex demo"; }
grep -q "Demo passed." "$work/demo.log" || { cat "$work/demo.log"; fail "no 'Demo passed.'"; }
echo "tarvex demo: passed"

dpkg -r "$pkg" || fail "dpkg -r"
dpkg --purge "$pkg" >/dev/null || fail "dpkg --purge"
installed=0
if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'installed'; then
  fail "dpkg still lists $pkg: $(dpkg-query -W -f='${Status}' "$pkg")"
fi
left=()
while read -r path; do
  # Shared folders (/usr, /usr/share/man/man1, ...) stay; anything of the package's own may not.
  if [ -e "$path" ] && ! [ -d "$path" ]; then left+=("$path"); fi
done <"$work/files"
for dir in /usr/share/doc/$pkg; do [ -e "$dir" ] && left+=("$dir"); done
[ ${#left[@]} -eq 0 ] || fail "left behind: ${left[*]}"
echo "removed: nothing left behind"
