#!/usr/bin/env bash
# The permission cases under Wine as the unprivileged user nobody, with a Wine
# prefix of that user's own (Wine run as root writes read-only files).
#   permission_test.sh PROBE.exe MAKEWAV.exe WINE-QUIET.sh
# Fails when a tool is missing. Not started as root it cannot drop to nobody:
# it says so and exits with 77, which ctest counts as skipped where the test
# is registered with SKIP_RETURN_CODE 77.
set -euo pipefail
probe=$1 makewav=$2 wine_quiet=$3

for tool in setpriv wine cmp; do
  command -v "$tool" >/dev/null || { echo "FAILED: $tool is not installed"; exit 1; }
done
[ "$(id -u)" -eq 0 ] || { echo "needs root: to drop to nobody"; exit 77; }

work=$(mktemp -d /tmp/vandrusk-wine-perm-XXXXXX)
# nobody's wineserver writes its prefix when it ends: wait for it first.
cleanup() {
  setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env WINEPREFIX="$work/prefix" wineserver -w 2>/dev/null || true
  rm -rf "$work" || true
}
trap cleanup EXIT
# The probe, the generator and the Wine wrapper are copied in: nobody may not
# enter the build folder's or the source tree's parents everywhere (a clone
# in /root, say).
cp "$probe" "$work/probe.exe"
cp "$makewav" "$work/makewav.exe"
cp "$wine_quiet" "$work/wine-quiet.sh"
wine_quiet=$work/wine-quiet.sh
chown -R nobody:nogroup "$work"
chmod 0755 "$work"

as_nobody() {
  (cd "$work" && setpriv --reuid=nobody --regid=nogroup --clear-groups \
    env HOME="$work" USER=nobody "$wine_quiet" --prefix="$work/prefix" "$@")
}

as_nobody ./makewav.exe --seconds 1 readonly.wav >/dev/null
as_nobody ./makewav.exe --seconds 1 --rate 22050 source.wav >/dev/null
as_nobody ./makewav.exe --seconds 1 unreadable.wav >/dev/null
chmod 0444 "$work/readonly.wav"
chmod 0000 "$work/unreadable.wav"
cp "$work/readonly.wav" "$work/readonly.before"

status=0
as_nobody ./probe.exe || status=1
if ! cmp -s "$work/readonly.before" "$work/readonly.wav"; then
  echo "FAILED: the read-only file changed"
  status=1
fi
[ "$status" -eq 0 ] && echo "passed: permission cases as nobody"
exit "$status"
