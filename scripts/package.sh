#!/usr/bin/env bash
# Builds the Debian package: the programs built (through scripts/build.sh, so it waits its turn
# for the machine), then CPack's DEB generator over their install rules. Checks the
# result with lintian, desktop-file-validate and appstreamcli, unless --no-check.
# Usage: scripts/package.sh [--no-check] [BUILD_DIR]   (default build; the .deb lands there)
set -euo pipefail
cd "$(dirname "$0")/.."
check=1
if [ "${1:-}" = "--no-check" ]; then check=0; shift; fi
dir=${1:-build}

bash scripts/build.sh "$dir" tarvex tarvex-sim tarvex_upgrader tarvex_resources
rm -f "$dir"/tarvex-upgrader_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
deb=$(ls "$dir"/tarvex-upgrader_*.deb)
echo "$deb"

[ "$check" = 1 ] || exit 0
# lintian: no error and no warning (its overrides, if any, travel in the package).
lintian --fail-on error,warning --tag-display-limit 0 "$deb"
desktop-file-validate resources/tarvex-upgrader.desktop
# --no-net: the screenshot and home page are checked for form here, not fetched.
appstreamcli validate --no-net "$dir"/resources/example.quorvel.TarvexUpgrader.metainfo.xml
