#!/usr/bin/env bash
# Builds the packages:
#   build/vandrusk_1.0-1_amd64.deb       the Debian package of the native build
#   build-arm64/vandrusk_1.0-1_arm64.deb the same for 64-bit ARM (cross build)
#   build-win32/vandrusk-1.0-win32.zip   the Windows zip of the mingw-w64 build
#   scripts/package.sh --compare AMD64_DEB ARM64_DEB only compares two
#   packages as below (tests/package/compare_test.py tries it).
# Each build folder is configured first, as `./dev test` does (one made
# before keeps its generator), and what the package holds is built in it:
# the programs, not the tests. VANDRUSK_JOBS caps the build's parallel jobs
# (a machine shared with other builds); the default is every processor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${VANDRUSK_JOBS:-$(nproc)}

# same_debian_packages AMD64_DEB ARM64_DEB: fails unless the two packages
# hold the same files (names, modes, and the bytes of all but the programs),
# the programs built for their own machines, and the same control fields but
# Architecture and Installed-Size. Depends names the same packages in both;
# the minimum versions are each architecture's own, as dpkg-shlibdeps reads
# them from its libraries' symbols files (arm64's libgcc-s1 begins at 4.5,
# amd64's at 3.0).
same_debian_packages() {
  local dir
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' RETURN
  local deb name
  for name in amd64 arm64; do
    deb=$1
    shift
    dpkg-deb -x "$deb" "$dir/$name"
    echo "$name: $(dpkg-deb -f "$deb" Depends)"
    dpkg-deb -f "$deb" | grep -v -e '^Architecture:' -e '^Installed-Size:' |
      sed '/^Depends:/ s/ ([^)]*)//g' >"$dir/$name.control"
    (cd "$dir/$name" && find . -printf '%M %p\n' | sort) >"$dir/$name.files"
  done
  diff -u "$dir/amd64.control" "$dir/arm64.control" || return 1
  diff -u "$dir/amd64.files" "$dir/arm64.files" || return 1
  diff -r --exclude=bin "$dir/amd64" "$dir/arm64" || return 1
  local program
  for program in "$dir"/arm64/usr/bin/*; do
    file -b "$program" | grep -q 'ARM aarch64' || { echo "$program: not an ARM program" >&2; return 1; }
  done
  echo "arm64 package: the same files and fields as the amd64 one"
}

if [ "${1:-}" = --compare ]; then
  [ $# -eq 3 ] || { echo "usage: package.sh --compare AMD64_DEB ARM64_DEB" >&2; exit 2; }
  same_debian_packages "$2" "$3"
  exit
fi

"$root/scripts/configure.sh" "$root/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$root/build" -j "$jobs" --target vandrusk_packaged
cpack -G DEB --config "$root/build/CPackConfig.cmake" -B "$root/build"

"$root/scripts/configure.sh" "$root/build-win32" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake"
cmake --build "$root/build-win32" -j "$jobs" --target vandrusk_packaged
cpack -G ZIP --config "$root/build-win32/CPackConfig.cmake" -B "$root/build-win32"

"$root/scripts/configure.sh" "$root/build-arm64" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux.cmake"
cmake --build "$root/build-arm64" -j "$jobs" --target vandrusk_packaged
cpack -G DEB --config "$root/build-arm64/CPackConfig.cmake" -B "$root/build-arm64"
same_debian_packages "$root/build/vandrusk_"*_amd64.deb "$root/build-arm64/vandrusk_"*_arm64.deb

# _CPack_Packages is cpack's staging area, of no use once the packages exist.
rm -rf "$root/build/_CPack_Packages" "$root/build-win32/_CPack_Packages" \
  "$root/build-arm64/_CPack_Packages"
echo
echo "packages:"
ls -l "$root/build/vandrusk_"*.deb "$root/build-arm64/vandrusk_"*.deb \
  "$root/build-win32/vandrusk-"*-win32.zip
