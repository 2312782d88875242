#!/usr/bin/env bash
# The Windows suite: cross-builds vandrusk.exe and every test program with
# mingw-w64 (i686) into build-win32, then runs the whole CTest suite under
# Wine: the unit tests, the Win32 twins' own tests, the permission cases as
# nobody and the end-to-end runs in tmux with the error box on Xvfb.
# Writes "PASSED FAILED" to build-win32/ctest-summary.txt and prints the time
# taken (the first run includes creating the Wine prefix).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$root/build-win32
jobs=$(nproc)
summary=$build/ctest-summary.txt
rm -f "$summary"

missing=()
for tool in cmake ninja i686-w64-mingw32-g++ wine tmux Xvfb xdotool setpriv python3 flock; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if [ ${#missing[@]} -ne 0 ]; then
  echo "windows-tests: missing tools: ${missing[*]}" >&2
  exit 1
fi

start=$(date +%s)
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" || exit 1
cmake --build "$build" -j "$jobs" || exit 1
built=$(date +%s)

log=$build/ctest.log
ctest --test-dir "$build" --output-on-failure -j "$jobs" --timeout 600 2>&1 | tee "$log"
rc=${PIPESTATUS[0]}
# Let the build's wineserver finish before the time is taken.
WINEPREFIX=$build/wineprefix wineserver -w 2>/dev/null || true
end=$(date +%s)

line=$(grep -E 'tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
if [ -n "$line" ]; then
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  failed=$(sed -E 's/.*tests passed, ([0-9]+) tests? failed.*/\1/' <<<"$line")
  echo "$((total - failed)) $failed" > "$summary"
else
  echo "0 1" > "$summary"
  rc=1
fi
echo "windows-tests: build $((built - start)) s, tests $((end - built)) s, total $((end - start)) s"
exit "$rc"
