#!/usr/bin/env bash
# Sanitizer build and bounded fuzzing, run by CI after the normal suite.
#
# 1. Builds the engine, the run, the band reader, the command line and their
#    tests with clang, AddressSanitizer and UndefinedBehaviorSanitizer (every
#    finding is fatal) in build-sanitize/, without the desktop programs, and
#    runs the whole test suite there.
# 2. Runs every libFuzzer target of tests/fuzz for FUZZ_SECONDS seconds each
#    (default 60), starting from its committed corpus.
#
# Longer fuzzing:   FUZZ_SECONDS=3600 bash scripts/sanitize-and-fuzz.sh --fuzz-only
# Some targets:     FUZZ_TARGETS="engine_diff" bash scripts/sanitize-and-fuzz.sh --fuzz-only
# A crash leaves its input in build-sanitize/fuzz-artifacts/; replay it with
#   build-sanitize/tests/fuzz/fuzz_TARGET FILE
set -euo pipefail
cd "$(dirname "$0")/.."

fuzz_only=0
[ "${1:-}" = "--fuzz-only" ] && fuzz_only=1
seconds=${FUZZ_SECONDS:-60}
targets=${FUZZ_TARGETS:-"template band_list engine_diff panel lane_table circle"}
build=build-sanitize

bash scripts/install-deps.sh
CC=clang CXX=clang++ cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVO_BUILD_GUI=OFF -DTAVO_BUILD_BENCH=OFF -DTAVO_SANITIZE=ON -DTAVO_BUILD_FUZZ=ON >/dev/null
cmake --build "$build"

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:detect_stack_use_after_return=1:check_initialization_order=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

if [ "$fuzz_only" -eq 0 ]; then
  echo "== Test suite under AddressSanitizer and UndefinedBehaviorSanitizer"
  ctest --test-dir "$build" --output-on-failure -j"$(nproc)"
fi

artifacts="$PWD/$build/fuzz-artifacts"
mkdir -p "$artifacts"
status=0
for t in $targets; do
  echo "== Fuzzing $t for ${seconds} s"
  # New inputs go to a scratch folder; the committed corpus stays as it is.
  work=$(mktemp -d)
  if ! "$build/tests/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$artifacts/$t-" "$work" "tests/fuzz/corpus/$t" \
      >"$work.log" 2>&1; then
    tail -n 60 "$work.log"
    echo "fuzz_$t failed; inputs that crashed (hex, so that a CI log is enough to replay):"
    for a in "$artifacts/$t-"*; do
      [ -f "$a" ] || continue
      echo "-- $a ($(wc -c <"$a") bytes)"
      head -c 4096 "$a" | od -An -tx1 -v
    done
    status=1
  else
    grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$work.log" || tail -n 3 "$work.log"
  fi
  rm -rf "$work" "$work.log"
done
exit $status
