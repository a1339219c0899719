#!/usr/bin/env bash
# Cross-builds tarvex.exe for 64-bit Windows with Debian's mingw-w64 and packs it with its
# README and licence into dist/tarvex-VERSION-windows-x86_64.zip, and into the installer
# dist/tarvex-VERSION-windows-x86_64.msi (scripts/windows-msi.sh); tarvex_upgrader.exe too, once
# it is shipped (ship_window below). Installs what it needs first.
# Usage: scripts/build-windows.sh [--with-tests]   (--with-tests: the Windows test programs too)
# The build folder is build-win; like every build here it waits for /tmp/tarvex-build.lock.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=(tarvex)
# The Windows window (app/win32) is in the zip and the MSI, with its Start-menu entry.
ship_window=true
if $ship_window; then targets+=(tarvex_upgrader); fi
if [ "${1:-}" = "--with-tests" ]; then targets=(all); fi
bash scripts/install-deps.sh --windows
dir=build-win
launcher=()
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$(dirname "$PWD")} CCACHE_NOHASHDIR=1
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

# libdeflate, the compressor the Linux build sends with, cross-built from Debian's own source
# package: Debian packages no libdeflate for mingw. The source comes from the archive and suite
# this machine installs from, checked with that archive's own key, through an apt state of our
# own (nothing of the system's apt is changed). Where it cannot be had, the build takes zlib.
debian_archive() {  # prints "URI KEYRING" of the archive that serves this system's suite
  local suite found
  suite=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
  [ -n "$suite" ] || return 1
  found=$({
    # deb822 files: a stanza of Types deb whose Suites hold the suite itself.
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v suite="$suite" '
      BEGIN { RS = ""; FS = "\n" }
      { types = uris = suites = key = ""
        for (i = 1; i <= NF; i++) {
          if ($i ~ /^Types:/) types = $i; else if ($i ~ /^URIs:/) uris = $i
          else if ($i ~ /^Suites:/) suites = $i; else if ($i ~ /^Signed-By:/) key = $i
        }
        if (types " " ~ /[ \t]deb[ \t]/ && suites " " ~ ("[ \t]" suite "[ \t]")) {
          sub(/^URIs:[ \t]*/, "", uris); sub(/[ \t].*/, "", uris); sub(/^Signed-By:[ \t]*/, "", key)
          print uris, key
        }
      }'
    # One-line entries: deb [signed-by=KEY] URI SUITE COMPONENTS...
    cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
      sed -n "s/^deb *\(\[\(.*signed-by=\([^] ]*\)\)*[^]]*\]\)* \([^ ]*\) $suite .*/\4 \3/p"
  } 2>/dev/null | awk 'NF { if (NF == 1) $2 = "/usr/share/keyrings/debian-archive-keyring.gpg"
                            print; exit }') || true
  [ -n "$found" ] && echo "$found"
}
libdeflate_for_windows() {  # builds $dir/libdeflate/libdeflatestatic.lib; false where it cannot
  local src=$dir/libdeflate apt=$dir/debian-source archive uri key
  [ -f "$src/libdeflatestatic.lib" ] && return 0
  archive=$(debian_archive) || return 1
  read -r uri key <<<"$archive"
  [ -n "$uri" ] && [ -f "$key" ] || return 1
  rm -rf "$apt" "$src"
  mkdir -p "$apt/lists/partial" "$apt/cache/archives/partial" "$apt/unpack"
  printf 'Types: deb-src\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n' \
    "$uri" "$(. /etc/os-release && echo "$VERSION_CODENAME")" "$(realpath "$key")" \
    >"$apt/debian-source.sources"
  local options=(-q -o Dir::Etc::SourceList="$PWD/$apt/debian-source.sources"
    -o Dir::Etc::SourceParts=/nonexistent -o Dir::State::Lists="$PWD/$apt/lists"
    -o Dir::Cache="$PWD/$apt/cache" -o Debug::NoLocking=true)
  apt-get "${options[@]}" update &&
    (cd "$apt/unpack" && apt-get "${options[@]}" source libdeflate) || return 1
  mv "$apt"/unpack/libdeflate-*/ "$src" &&
    make -C "$src" -j"${JOBS:-2}" CC=x86_64-w64-mingw32-gcc-posix AR=x86_64-w64-mingw32-ar \
      libdeflatestatic.lib
}
(
  . scripts/build-lock.sh
  take_build_lock 9
  mkdir -p "$dir"
  if libdeflate_for_windows >"$dir/libdeflate.log" 2>&1; then
    library=$PWD/$dir/libdeflate/libdeflatestatic.lib
    compressor=(-DLibdeflate_INCLUDE_DIR="$PWD/$dir/libdeflate" -DLibdeflate_LIBRARY="$library")
  else
    echo "libdeflate's source could not be had (see $dir/libdeflate.log): tarvex.exe compresses with zlib" >&2
    library=Libdeflate_LIBRARY-NOTFOUND
    compressor=(-ULibdeflate_INCLUDE_DIR -ULibdeflate_LIBRARY)
  fi
  # No debug information: the program is shipped as it is built, and a static one is large
  # enough without it. Configured again when the compressor found differs from the one cached.
  # A unity build, as the test command's (scripts/test.sh says why).
  if [ ! -f "$dir/build.ninja" ] ||
    ! grep -qx "Libdeflate_LIBRARY:FILEPATH=$library" "$dir/CMakeCache.txt" ||
    ! grep -qx "CMAKE_UNITY_BUILD:BOOL=ON" "$dir/CMakeCache.txt"; then
    cmake -S . -B "$dir" -G Ninja \
      -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DTARVEX_WERROR=ON -DCMAKE_UNITY_BUILD=ON \
      -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG" \
      "${compressor[@]}" "${launcher[@]}" >/dev/null
  fi
  cmake --build "$dir" -j"${JOBS:-2}" --target "${targets[@]}"
) 9>/tmp/tarvex-build.lock

version=$(sed -n 's/^project(tarvex VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
name=tarvex-$version-windows-x86_64
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
mkdir "$stage/$name"
x86_64-w64-mingw32-strip -o "$stage/$name/tarvex.exe" "$dir/app/cli/tarvex.exe"
if $ship_window; then
  x86_64-w64-mingw32-strip -o "$stage/$name/tarvex_upgrader.exe" "$dir/app/win32/tarvex_upgrader.exe"
fi
# Both programs run with no DLL beside them: they import only the system's own.
for exe in "$stage/$name"/*.exe; do
  if x86_64-w64-mingw32-objdump -p "$exe" | grep -iE 'DLL Name: (lib|zlib|.*deflate)'; then
    echo "build-windows: $(basename "$exe") needs a DLL of the compiler's or a library's" >&2
    exit 1
  fi
done
# Windows readers expect CRLF line ends in a text file.
sed 's/$/\r/' resources/windows/README-windows.txt > "$stage/$name/README-windows.txt"
sed 's/$/\r/' resources/package/copyright > "$stage/$name/LICENSE.txt"
mkdir -p dist
rm -f "dist/$name.zip" "dist/$name.msi"
(cd "$stage" && zip -q -X -r "$OLDPWD/dist/$name.zip" "$name")
echo "dist/$name.zip"
bash scripts/windows-msi.sh "$stage/$name" "$version" "dist/$name.msi"
echo "dist/$name.msi"
