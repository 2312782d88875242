#!/usr/bin/env bash
# Runs a Windows program under Wine without Wine's own chatter, in a Wine
# prefix of its own (never ~/.wine), for CTest's crosscompiling emulator.
#   wine-quiet.sh [--prefix=DIR] program.exe [arguments...]
#   wine-quiet.sh [--prefix=DIR] --server-for command [arguments...]
# The prefix is created on first use (under a lock, so that parallel tests do
# not race to create it); the exit code is the program's.
#
# With --server-for, the command (a Unix one: a test run that starts Windows
# programs in the prefix) runs while one wineserver holds the prefix, and the
# server is ended after it with what it still runs. (Not for a prefix whose
# desktop must show on a display a test chooses: the desktop would outlive
# the program that started it.) On its own a wineserver ends 3 s after its last
# program; a program that connects as it ends fails ("wine client error:0:
# recvmsg: Connection reset by peer"), and tests run in parallel leave such
# gaps between the programs of one prefix.
set -u
prefix=${WINEPREFIX:-}
case "${1:-}" in
  --prefix=*) prefix=${1#--prefix=}; shift ;;
esac
hold=""
case "${1:-}" in
  --server-for) hold=1; shift ;;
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

[ -n "$hold" ] || exec wine "$@"

# A server left from an earlier run that was cut off is ended with its
# programs first, so that the one started here is the prefix's; -p keeps it
# until -k.
wineserver -k 2>/dev/null
wineserver -w 2>/dev/null
wineserver -p || exit 125
trap 'wineserver -k 2>/dev/null; wineserver -w 2>/dev/null' EXIT
# The prefix's services start with its first program and live as long as
# the server: started here, they hold none of the command's output, which a
# test's runner reads until every writer has closed it.
wineboot </dev/null >/dev/null 2>&1 || exit 125
"$@"
exit
