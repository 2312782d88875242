#!/usr/bin/env bash
# Builds the libFuzzer targets in build-fuzz (clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each one from a copy of its seed corpus
# in fuzz/corpus/<target>/, then every kept input of fuzz/regressions/<target>/
# once. Exits non-zero when any run finds a crash or a failed check.
#
#   scripts/fuzz.sh [--seconds N] [--runs N] [--workers N] [target...]
#
#   --seconds N   how long each target runs (default 60)
#   --runs N      stop each target after N executions instead (summed over
#                 its workers)
#   --workers N   processes per target, sharing one corpus (default 1)
#   --no-build    use the targets already built in build-fuzz
#   --junit FILE  also write the results as JUnit XML: one test case per
#                 target's run and per regression input, a failed one with
#                 the lines that say why and the input it failed on (base64)
#   target...     wave_fuzz, ixml_fuzz, ixml_reader_fuzz, aiff_rate_fuzz, speed_fuzz, ogg_fuzz,
#                 flac_fuzz, parse_number_fuzz, format_number_fuzz, key_input_fuzz (default: all)
#
# The targets run at the same time. Inputs that fail in this run are left in
# build-fuzz/findings/<target>/; put a finding into fuzz/regressions/<target>/
# once it is understood, so that every later run tries it again. The last
# line is "fuzzing: N passed, N failed", counting the same cases.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=$root/build-fuzz

seconds=60
runs=""
workers=1
build_first=1
junit=""
targets=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --runs) runs=$2; shift 2 ;;
    --workers) workers=$2; shift 2 ;;
    --no-build) build_first=""; shift ;;
    --junit) junit=$2; shift 2 ;;
    -h|--help) sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "fuzz.sh: unknown option $1" >&2; exit 2 ;;
    *) targets+=("$1"); shift ;;
  esac
done
[ ${#targets[@]} -gt 0 ] || targets=(wave_fuzz ixml_fuzz ixml_reader_fuzz aiff_rate_fuzz speed_fuzz ogg_fuzz flac_fuzz parse_number_fuzz format_number_fuzz key_input_fuzz)
# A file from an earlier run must not stand for this one.
[ -z "$junit" ] || rm -f "$junit"

if [ -n "$build_first" ]; then
  # Ninja for a new build folder; one made before keeps its generator.
  CC=clang CXX=clang++ "$root/scripts/configure.sh" "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVANDRUSK_FUZZ=ON -DVANDRUSK_SANITIZE=ON -DVANDRUSK_FUZZ_ONLY=ON >/dev/null
  cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

passed=0
failed=0
# One line per case, "NAME<TAB>ok" or "NAME<TAB>exit code N<TAB>DETAILS", for
# the JUnit file; DETAILS names a file of lines that say why it failed.
results=$work/results

# record NAME RC [DETAILS]: counts one case and keeps its result.
record() {
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1))
    printf '%s\tok\n' "$1" >>"$results"
  else
    failed=$((failed + 1))
    printf '%s\texit code %s\t%s\n' "$1" "$2" "${3:-}" >>"$results"
  fi
}

# why LOG [FINDING]: the lines of a failed run's LOG that say what failed,
# and the input it failed on in base64, so that a log that shows only the
# suite's last lines still holds the input to try again.
why() {
  {
    # A failed check's line and the line of values after it, a sanitizer's
    # or libFuzzer's error and summary lines.
    awk 'n < 6 && (after || /FUZZ CHECK FAILED|ERROR: |runtime error|^SUMMARY/) {
           print; n++; after = /FUZZ CHECK FAILED/ }' "$1"
    if [ -n "${2:-}" ] && [ -f "$2" ] && [ "$(stat -c %s "$2")" -le 4096 ]; then
      echo "input (base64): $(base64 -w0 "$2")"
    fi
  } | LC_ALL=C tr -d '\000-\010\013\014\016-\037' | iconv -c -f UTF-8 -t UTF-8 || true
}

# run_target TARGET: runs its workers from a fresh copy of the seeds.
run_target() {
  local target=$1 corpus=$work/$target/corpus findings=$build/findings/$target limit i
  rm -rf "$findings"
  mkdir -p "$corpus" "$findings"
  cp "$root/fuzz/corpus/$target/"* "$corpus/"
  if [ -n "$runs" ]; then
    limit=-runs=$(((runs + workers - 1) / workers))
  else
    limit=-max_total_time=$seconds
  fi
  for ((i = 0; i < workers; i++)); do
    (cd "$work/$target" && "$build/fuzz/$target" "$limit" -timeout=25 -max_len=4096 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$corpus" >"$work/$target/log.$i" 2>&1
     echo $? >"$work/$target/rc.$i") &
  done
}

for target in "${targets[@]}"; do run_target "$target"; done
wait

for target in "${targets[@]}"; do
  total=0
  elapsed=1
  bad=0
  for ((i = 0; i < workers; i++)); do
    rc=$(cat "$work/$target/rc.$i" 2>/dev/null || echo 1)
    [ "$rc" -eq 0 ] || bad=$rc
    n=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$target/log.$i")
    total=$((total + ${n:-0}))
    s=$(sed -n 's/^Done [0-9]* runs in \([0-9]*\) second.*/\1/p' "$work/$target/log.$i")
    [ "${s:-0}" -gt "$elapsed" ] && elapsed=$s
    if [ "$rc" -ne 0 ]; then
      echo "== $target (worker $i) failed with exit code $rc:"
      grep -E -A12 'FUZZ CHECK FAILED|ERROR: |runtime error|SUMMARY' "$work/$target/log.$i" | head -60 || true
      # libFuzzer names the input it kept: "Test unit written to PATH".
      finding=$(sed -n 's/.*Test unit written to //p' "$work/$target/log.$i" | head -1)
      [ -s "$work/$target/details" ] || why "$work/$target/log.$i" "$finding" >"$work/$target/details"
    fi
  done
  cov=$(grep -E "^#[0-9]+[[:space:]]+(DONE|pulse|NEW|REDUCE)" "$work/$target/log.0" | tail -1 |
    sed -E 's/.*(cov: [0-9]+ ft: [0-9]+ corp: [^ ]+).*/\1/' || true)
  echo "fuzz $target: $total executions in ${elapsed} s ($((total / elapsed)) exec/s)" \
    "over $workers worker(s); $cov; $(find "$build/findings/$target" -type f | wc -l) input(s) in findings"
  record "$target" "$bad" "$work/$target/details"
done

# Every regression input once.
for target in "${targets[@]}"; do
  for input in "$root/fuzz/regressions/$target/"*; do
    [ -f "$input" ] || continue
    case "$input" in *.md) continue ;; esac
    rc=0
    "$build/fuzz/$target" "$input" >"$work/regression.log" 2>&1 || rc=$?
    details=$work/details.$((passed + failed))
    [ "$rc" -eq 0 ] || why "$work/regression.log" >"$details"
    record "regression $target/$(basename "$input")" "$rc" "$details"
    if [ "$rc" -ne 0 ]; then
      echo "== regression $target/$(basename "$input") fails:"
      grep -E -A12 'FUZZ CHECK FAILED|ERROR: |runtime error|SUMMARY' "$work/regression.log" | head -40 || true
    fi
  done
done

# xml_text TEXT: TEXT with XML's special characters escaped.
xml_text() {
  sed -e 's/&/\&amp;/g' -e 's/</\&lt;/g' -e 's/>/\&gt;/g' -e 's/"/\&quot;/g' <<<"$1"
}

# The cases in the form ctest --output-junit writes them.
if [ -n "$junit" ]; then
  {
    echo '<?xml version="1.0" encoding="UTF-8"?>'
    echo "<testsuite name=\"fuzzing\" tests=\"$((passed + failed))\" failures=\"$failed\">"
    while IFS=$'\t' read -r name result details; do
      name=$(xml_text "$name")
      if [ "$result" = ok ]; then
        echo "  <testcase name=\"$name\" classname=\"fuzzing\" status=\"run\"/>"
      else
        echo "  <testcase name=\"$name\" classname=\"fuzzing\" status=\"fail\">"
        echo "    <failure message=\"$(xml_text "$result")\">$(xml_text "$(cat "$details" 2>/dev/null)")</failure>"
        echo "  </testcase>"
      fi
    done <"$results"
    echo "</testsuite>"
  } >"$junit.tmp" && mv "$junit.tmp" "$junit"
fi

echo "fuzzing: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
