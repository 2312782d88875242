#!/usr/bin/env bash
# Builds the two packages:
#   build/vandrusk_1.0-1_amd64.deb     the Debian package of the native build
#   build-win32/vandrusk-1.0-win32.zip the Windows zip of the mingw-w64 build
# Each build folder is configured and built first, as `./dev test` does; one
# made before keeps its generator.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc)

"$root/scripts/configure.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs"
cpack -G DEB --config "$root/build/CPackConfig.cmake" -B "$root/build"

"$root/scripts/configure.sh" "$root/build-win32" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
cmake --build "$root/build-win32" -j "$jobs"
cpack -G ZIP --config "$root/build-win32/CPackConfig.cmake" -B "$root/build-win32"

# _CPack_Packages is cpack's staging area, of no use once the packages exist.
rm -rf "$root/build/_CPack_Packages" "$root/build-win32/_CPack_Packages"
echo
echo "packages:"
ls -l "$root/build/vandrusk_"*.deb "$root/build-win32/vandrusk-"*-win32.zip
