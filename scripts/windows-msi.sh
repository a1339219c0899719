#!/usr/bin/env bash
# Builds the Windows installer with wixl (resources/windows/tarvex.wxs) from a folder that holds
# what the zip holds: tarvex.exe, README-windows.txt, LICENSE.txt, and tarvex_upgrader.exe once
# the Windows window is shipped (then it gets the Start-menu entry too). The icon of Apps and
# Features is the window's own (app/win32/art/tarvex_upgrader.ico).
# Usage: scripts/windows-msi.sh FOLDER VERSION OUT.msi   (scripts/build-windows.sh runs it; the
# Windows stage builds one of a lower version too, to see it replaced)
set -euo pipefail
folder=$(realpath "$1") version=$2 out=$(realpath -m "$3")
cd "$(dirname "$0")/.."
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

upgrader=()
[ -f "$folder/tarvex_upgrader.exe" ] && upgrader=(-D Upgrader=1)
for f in tarvex.exe README-windows.txt LICENSE.txt; do
  [ -f "$folder/$f" ] || { echo "windows-msi: $folder/$f is missing" >&2; exit 1; }
done
# wixl takes every file from one folder, named relative to where it runs.
cp "$folder"/* "$work/"
cp app/win32/art/tarvex_upgrader.ico "$work/tarvex.ico"
(cd "$work" && wixl -a x64 -D Version="$version" -D SourceDir=. "${upgrader[@]}" \
  -o "$out" "$OLDPWD/resources/windows/tarvex.wxs")
