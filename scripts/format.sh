#!/usr/bin/env bash
# Formats the C++ sources of src, tests, tools, bench and fuzz with
# clang-format, in the style of .clang-format at the repository root.
#
#   scripts/format.sh           rewrites the files that differ
#   scripts/format.sh --check   only names them (exit 1 when any differs)
set -euo pipefail
cd "$(dirname "$0")/.."
check=""
case "${1:-}" in
  "") ;;
  --check) check=1 ;;
  -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "format.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
esac
if ! command -v clang-format >/dev/null; then
  echo "format.sh: clang-format is not installed (Debian: apt-get install clang-format)" >&2
  exit 1
fi

mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
  'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
if [ -z "$check" ]; then
  clang-format -i --style=file "${files[@]}"
  exit 0
fi
differ=0
for file in "${files[@]}"; do
  if ! clang-format --style=file "$file" | cmp -s - "$file"; then
    echo "$file"
    differ=1
  fi
done
exit "$differ"
