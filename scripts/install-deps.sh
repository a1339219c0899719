#!/usr/bin/env bash
# Installs every Debian 12 package the project needs. Idempotent: apt-get skips what is there.
# --run: only what the run command's demonstration needs (scripts/run.sh: tarvex and tarvex-sim
# built and run), so a fresh machine fetches a fraction of the rest first.
# --windows: only what the Windows build and its tests under wine need (scripts/build-windows.sh,
# scripts/test-windows.sh); fails when they cannot be installed.
set -euo pipefail
run_packages=(
  cmake ninja-build g++ zlib1g-dev
  libdeflate-dev             # the segment transfer's compressor (zlib format, strongest level)
  nettle-dev                 # SHA-256 of packages (fingerprints, --expect-sha256, --record)
  libcli11-dev nlohmann-json3-dev  # the programs' command lines and tarvex inspect --json
  ccache                     # the compiler cache: the test command's builds take what this one made
)
windows_packages=(
  cmake ninja-build zip unzip util-linux
  libgtest-dev libgmock-dev libcli11-dev nlohmann-json3-dev  # cross-built or used as headers
  mingw-w64 g++-mingw-w64-x86-64-posix  # the cross compiler, POSIX thread model (std::thread)
  libz-mingw-w64-dev                    # zlib for Windows, linked statically
  wine64                                # runs the Windows tests and tarvex.exe here
  dpkg-dev make                         # libdeflate cross-built from Debian's source package
  wixl                                  # the MSI (scripts/windows-msi.sh)
)
if [ "${1:-}" = "--windows" ]; then
  packages=("${windows_packages[@]}")
elif [ "${1:-}" = "--run" ]; then
  packages=("${run_packages[@]}")
else
packages=(
  "${run_packages[@]}"
  libgtest-dev libgmock-dev libbenchmark-dev qt6-base-dev
  libxcb1-dev                # titles left empty stay empty on X11 (app/gui/window_titles.cpp)
  clang libclang-rt-14-dev   # libFuzzer targets (scripts/fuzz.sh)
  python3 zip unzip          # the ZIP fixtures' generator, and the ZIP benchmark's yardstick
  util-linux                 # flock: one build at a time (scripts/build.sh)
  clang-format git           # the layout check of the test command (scripts/check-format.sh)
  xvfb xdotool imagemagick   # the desktop program driven in a real X server; its screenshot
  librsvg2-bin dpkg-dev      # the icon's sizes at build time; dpkg-shlibdeps for the .deb
  lintian desktop-file-utils appstream  # the package's checks (scripts/package.sh, deb_install_test)
  fonts-nanum                # Hangul for the log window's Korean lines (the .deb depends on it)
  openbox x11-utils          # the windows under a window manager; xprop, xwininfo to read them
)
fi
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
