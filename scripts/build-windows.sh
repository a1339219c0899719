#!/usr/bin/env bash
# Cross-builds tarvex.exe for 64-bit Windows with Debian's mingw-w64 and packs it with its
# README into dist/tarvex-VERSION-windows-x86_64.zip. Installs what it needs first.
# Usage: scripts/build-windows.sh [--with-tests]   (--with-tests: the Windows test programs too)
# The build folder is build-win; like every build here it waits for /tmp/tarvex-build.lock.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(tarvex)
if [ "${1:-}" = "--with-tests" ]; then targets=(all); fi
bash scripts/install-deps.sh --windows
dir=build-win
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")} CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
(
  flock 9
  # No debug information: the program is shipped as it is built, and a static one is large
  # enough without it.
  [ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTARVEX_WERROR=ON \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
    "${launcher[@]}" >/dev/null
  cmake --build "$dir" -j"${JOBS:-2}" --target "${targets[@]}"
) 9>/tmp/tarvex-build.lock

version=$(sed -n 's/^project(tarvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=tarvex-$version-windows-x86_64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
x86_64-w64-mingw32-strip -o "$stage/$name/tarvex.exe" "$dir/app/cli/tarvex.exe"
# Windows readers expect CRLF line ends in a text file.
sed 's/$/\r/' resources/windows/README-windows.txt > "$stage/$name/README-windows.txt"
mkdir -p dist
rm -f "dist/$name.zip"
(cd "$stage" && zip -q -X -r "$OLDPWD/dist/$name.zip" "$name")
echo "dist/$name.zip"
