#!/usr/bin/env bash
# Runs a Windows program under Wine without Wine's own chatter, in a Wine
# prefix of its own (never ~/.wine), for CTest's crosscompiling emulator.
#   wine-quiet.sh [--prefix=DIR] program.exe [arguments...]
# The prefix is created on first use (under a lock, so that parallel tests do
# not race to create it); the exit code is the program's.
set -u
prefix=${WINEPREFIX:-}
case "${1:-}" in
  --prefix=*) prefix=${1#--prefix=}; shift ;;
esac
if [ -z "$prefix" ]; then
  echo "wine-quiet.sh: no Wine prefix given (--prefix=DIR or WINEPREFIX)" >&2
  exit 125
fi
command -v wine >/dev/null || { echo "wine-quiet.sh: wine is not installed" >&2; exit 125; }

export WINEPREFIX=$prefix
export WINEDEBUG=-all
# No Mono or Gecko download prompts, no desktop integration.
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe=d"
export WINEARCH=win32
# Wine writes and reads Unix file names in the locale's character set: with
# none set (a bare container or chroot runs in the C locale) a name beyond
# ASCII cannot be made or found. C.UTF-8 is built into Debian's C library.
if [ "$(locale charmap 2>/dev/null)" != UTF-8 ]; then
  export LC_ALL=C.UTF-8
fi

mkdir -p "$(dirname "$prefix")"
(
  flock 9
  if [ ! -f "$prefix/system.reg" ]; then
    wineboot --init >/dev/null 2>&1
    wineserver --wait
  fi
) 9>"$prefix.lock"

exec wine "$@"
