#!/usr/bin/env bash
# Configures a build folder: cmake -S <repository> -B DIR ARG..., with Ninja
# for a new folder. A folder made before by other commands (say the plain
# `cmake -S . -B build`, which picks Makefiles) keeps its generator: CMake
# refuses to change it. ./dev and every script configure through this.
#
#   scripts/configure.sh DIR [cmake arguments...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ]; then
  echo "usage: scripts/configure.sh DIR [cmake arguments...]" >&2
  exit 2
fi
dir=$1
shift
[ -f "$dir/CMakeCache.txt" ] || set -- -G Ninja "$@"
exec cmake -S "$root" -B "$dir" "$@"
