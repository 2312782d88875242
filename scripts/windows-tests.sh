#!/usr/bin/env bash
# The Windows suite: cross-builds vandrusk.exe and every test program with
# mingw-w64 (i686) into build-win32, then runs the whole CTest suite under
# Wine: the unit tests, the Win32 twins' own tests, the permission cases as
# nobody and the end-to-end runs in tmux with the error box on Xvfb.
# Prints the time taken (the first run includes creating the Wine prefix).
#
#   scripts/windows-tests.sh [--junit FILE]
#
#   --junit FILE   where ctest writes the results as JUnit XML (default
#                  build-win32/ctest-junit.xml); no file is left there when
#                  the build fails
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-win32
jobs=$(nproc)
junit=$build/ctest-junit.xml
while [ $# -gt 0 ]; do
  case "$1" in
    --junit) junit=$2; shift 2 ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "windows-tests.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
  esac
done
# ctest takes a relative path from the build folder; ours is from here.
case "$junit" in /*) ;; *) junit=$PWD/$junit ;; esac
rm -f "$junit"

missing=()
for tool in cmake ninja i686-w64-mingw32-g++ wine tmux Xvfb xdotool setpriv python3 flock; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "windows-tests: missing tools: ${missing[*]}" >&2
  exit 1
fi

start=$(date +%s)
# Ninja for a new build folder; one made before keeps its generator.
"$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" || exit 1
cmake --build "$build" -j "$jobs" || exit 1
built=$(date +%s)

# The tests' programs share the build's prefix: one wineserver holds it for
# the whole run, and ends (before the time is taken) after it.
"$root/cmake/wine-quiet.sh" --prefix="$build/wineprefix" --server-for \
  ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 --no-tests=error \
  --output-junit "$junit"
rc=$?
end=$(date +%s)

echo "windows-tests: build $((built - start)) s, tests $((end - built)) s, total $((end - start)) s"
exit "$rc"
