#!/usr/bin/env bash
# Formats the C++ sources of src, tests, tools, bench and fuzz with
# clang-format, in the style of .clang-format at the repository root.
#
#   scripts/format.sh           rewrites the files that differ
#   scripts/format.sh --check   only names them (exit 1 when any differs)
#   scripts/format.sh --adopt   rewrites them with a clang-format of another
#                               version, which becomes the tree's version
#
# The tree is formatted by Debian's clang-format, the one `./dev test`
# installs (/usr/bin/clang-format); scripts/clang-format-version holds the
# major version that formatted it. VANDRUSK_CLANG_FORMAT names another
# program to use. Versions lay some code out differently, so one of another
# version cannot tell untouched code from unformatted code: where it would
# change files, --check names them, says so and exits 77 (the ctest then
# counts as skipped), and a plain run changes nothing unless told --adopt.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=rewrite
case "${1:-}" in
  "") ;;
  --check) mode=check ;;
  --adopt) mode=adopt ;;
  -h|--help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "format.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
esac

program=${VANDRUSK_CLANG_FORMAT:-}
if [ -z "$program" ]; then
  if [ -x /usr/bin/clang-format ]; then
    program=/usr/bin/clang-format
  else
    program=$(command -v clang-format || true)
  fi
fi
if [ -z "$program" ]; then
  echo "format.sh: clang-format is not installed (Debian: apt-get install clang-format)" >&2
  exit 1
fi
# "Debian clang-format version 14.0.6" or "clang-format version 22.1.8 (...)".
version=$("$program" --version | sed -n 's/.*clang-format version \([0-9][0-9]*\).*/\1/p' | head -n 1)
if [ -z "$version" ]; then
  echo "format.sh: $program --version names no clang-format version" >&2
  exit 1
fi
tree_version=$(tr -d '[:space:]' <scripts/clang-format-version)

mapfile -t files < <(git ls-files -- 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' \
  'tools/*.cpp' 'tools/*.h' 'bench/*.cpp' 'bench/*.h' 'fuzz/*.cpp' 'fuzz/*.h')
differ=()
for file in "${files[@]}"; do
  "$program" --style=file "$file" | cmp -s - "$file" || differ+=("$file")
done
if [ ${#differ[@]} -eq 0 ]; then
  [ "$mode" = adopt ] && echo "$version" >scripts/clang-format-version
  exit 0
fi

other_version() {
  echo "format.sh: $program is clang-format $version; the tree is formatted by" \
    "clang-format $tree_version (Debian's, as ./dev test installs it)." >&2
  echo "Version $version would change these files, formatted or not:" >&2
  printf '  %s\n' "${differ[@]}" >&2
}
case $mode in
  check)
    if [ "$version" != "$tree_version" ]; then
      other_version
      echo "Not judged: check them with clang-format $tree_version, or reformat the tree" \
        "with scripts/format.sh --adopt." >&2
      exit 77
    fi
    printf '%s\n' "${differ[@]}"
    echo "format.sh: these files are not formatted as .clang-format says: run scripts/format.sh" >&2
    exit 1
    ;;
  rewrite)
    if [ "$version" != "$tree_version" ]; then
      other_version
      echo "Nothing changed: use clang-format $tree_version, or scripts/format.sh --adopt to" \
        "reformat them with $version and make it the tree's version." >&2
      exit 1
    fi
    ;;
esac
"$program" -i --style=file "${differ[@]}"
[ "$mode" = adopt ] && echo "$version" >scripts/clang-format-version
exit 0
