#!/usr/bin/env bash
# The Windows installer under wine, as a service shop uses it: an MSI of a lower version (built
# here from the zip's files) is installed, the current MSI replaces it in place, and uninstalling
# removes what was installed and leaves the user's settings and run records. Part of the Windows
# stage (scripts/test-windows.sh), which hands it a prepared wine prefix of its own.
# Usage: scripts/msi-check.sh PREFIX MSI ZIP VERSION
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$1 msi=$2 zip=$3 version=$4
wine=/usr/lib/wine/wine64
export WINEPREFIX=$prefix WINEDEBUG=-all
# No menu entries of the Linux desktop for the shortcut the installer makes.
export WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() {
  echo "installer: $*" >&2
  exit 1
}
winpath() { echo "Z:$(realpath "$1" | sed 's|/|\\|g')"; }
msiexec() {  # msiexec ARGS...: fails the check when msiexec does
  "$wine" msiexec "$@" /qn >"$work/msiexec.out" 2>&1 || fail "msiexec $* ended with status $?"
}
installed=$prefix/drive_c/Program\ Files/Quorvel\ Tarvex\ Upgrader
# Our products in Apps and Features, one "DisplayName|DisplayVersion|Publisher" line each.
products() {
  "$wine" reg query 'HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall' /s 2>/dev/null |
    tr -d '\r' | awk '
      /^HKEY/ { if (name ~ /Tarvex/) print name "|" ver "|" pub; name = ver = pub = "" }
      $1 == "DisplayName" { sub(/^ *DisplayName +REG_SZ +/, ""); name = $0 }
      $1 == "DisplayVersion" { ver = $3 }
      $1 == "Publisher" { sub(/^ *Publisher +REG_SZ +/, ""); pub = $0 }
      END { if (name ~ /Tarvex/) print name "|" ver "|" pub }'
}
shortcut() { find "$prefix/drive_c" -name 'Quorvel Tarvex Upgrader.lnk' 2>/dev/null; }

unzip -q "$zip" -d "$work/old"
unzip -l "$zip" | grep -q tarvex_upgrader.exe || fail "the zip does not carry tarvex_upgrader.exe"
bash scripts/windows-msi.sh "$work"/old/*/ 0.0.1 "$work/old.msi"
msiexec /i "$(winpath "$work/old.msi")"
[ "$(products)" = "Quorvel Tarvex Upgrader|0.0.1|Quorvel" ] ||
  fail "after the older MSI, Apps and Features shows: $(products)"

msiexec /i "$(winpath "$msi")"
[ "$(products)" = "Quorvel Tarvex Upgrader|$version|Quorvel" ] ||
  fail "the current MSI did not replace the older one; Apps and Features shows: $(products)"
for f in tarvex.exe README-windows.txt LICENSE.txt; do
  [ -f "$installed/$f" ] || fail "$f is not installed"
done
# The icon of Apps and Features: the installer keeps it beside its own record of the product.
icon=$("$wine" reg query 'HKLM\Software\Classes\Installer\Products' /s 2>/dev/null | tr -d '\r' |
  sed -n 's/^ *ProductIcon *REG_SZ *//p' | grep -i 'tarvex.ico' | head -1)
[ -n "$icon" ] && [ -f "$prefix/drive_c/$(echo "${icon#?:\\}" | tr '\\' /)" ] ||
  fail "no product icon ($icon)"
# The window and its Start-menu entry, which starts it from the folder it was installed in.
[ -f "$installed/tarvex_upgrader.exe" ] || fail "tarvex_upgrader.exe is not installed"
[ "$(shortcut | wc -l)" = 1 ] || fail "not one Start-menu entry for the window: $(shortcut)"
# A shell link keeps its target's path in the code page and in UTF-16.
tr -d '\0' <"$(shortcut)" | grep -aq 'Quorvel Tarvex Upgrader\\tarvex_upgrader.exe' ||
  fail "the Start-menu entry does not start the installed tarvex_upgrader.exe"
"$wine" "$(winpath "$installed/tarvex_upgrader.exe")" --version >"$work/window-version.out" 2>&1 ||
  fail "the installed tarvex_upgrader.exe --version failed: $(cat "$work/window-version.out")"
grep -qx "tarvex_upgrader $version" "$work/window-version.out" ||
  fail "the installed tarvex_upgrader.exe says: $(cat "$work/window-version.out")"
"$wine" "$(winpath "$installed/tarvex.exe")" --version >"$work/version.out" 2>&1 ||
  fail "the installed tarvex.exe --version failed: $(cat "$work/version.out")"
grep -q "^tarvex $version" "$work/version.out" ||
  fail "the installed tarvex.exe says: $(cat "$work/version.out")"

# The user's own files, which the installer never made, stay.
user=$prefix/drive_c/users/${USER:-$(id -un)}
[ -d "$user" ] || fail "no user folder $user in the prefix"
mkdir -p "$user/AppData/Roaming/VORN" "$user/Documents"
echo "[COMPORT]" >"$user/AppData/Roaming/VORN/tarvex.ini"
settings='HKCU\Software\VORN\Quorvel Tarvex Upgrader\COMPORT'
"$wine" reg add "$settings" /v PORT /t REG_SZ /d COM9 /f >/dev/null 2>&1 || fail "reg add $settings"
echo '{"result":"completed"}' >"$user/Documents/runs.jsonl"
msiexec /x "$(winpath "$msi")"
[ -z "$(products)" ] || fail "after uninstalling, Apps and Features still shows: $(products)"
[ ! -e "$installed" ] || fail "after uninstalling, $installed is left: $(ls "$installed")"
[ -z "$(shortcut)" ] || fail "after uninstalling, the Start-menu entry is left"
! "$wine" reg query 'HKLM\Software\Quorvel' >/dev/null 2>&1 || fail "our registry key is left"
[ -f "$user/AppData/Roaming/VORN/tarvex.ini" ] && [ -f "$user/Documents/runs.jsonl" ] &&
  "$wine" reg query "$settings" /v PORT >/dev/null 2>&1 ||
  fail "uninstalling removed the user's settings or run records"
echo "== under wine: the MSI installs per machine, replaces an older version in place and" \
  "uninstalls leaving only the user's settings and records"
