#!/bin/sh
# Runs the fuzzers built in FUZZ_BUILD (build/fuzz) with their seeds and
# dictionaries from tests/fuzz.
#
#   run-fuzzers.sh --brief FUZZ_BUILD TARGET
#       CTest's run: a few seconds from the seeds into a scratch corpus.
#   run-fuzzers.sh --run FUZZ_BUILD SECONDS WORKERS [TARGET ...]
#       make fuzz: every target (or those named) at once, each for SECONDS
#       with WORKERS processes, growing a corpus kept in FUZZ_BUILD/corpus;
#       prints executions and crashes per target and fails on any crash.
set -e
SOURCE=$(cd "$(dirname "$0")/.." && pwd)
MODE=$1
BUILD=$(cd "$2" && pwd)
# Sizes from the input may ask the pool for anything; the doubles refuse
# what they cannot hold rather than the sanitizer ending the run.
export ASAN_OPTIONS="allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:${UBSAN_OPTIONS:-}"

seeds() { echo "$SOURCE/tests/fuzz/seeds/${1%_fuzzer}"; }
dictionary() { echo "$SOURCE/tests/fuzz/${1%_fuzzer}.dict"; }

if [ "$MODE" = "--brief" ]; then
  TARGET=$3
  WORK="$BUILD/brief/$TARGET"
  rm -rf "$WORK" && mkdir -p "$WORK/corpus"
  cd "$WORK"
  exec "$BUILD/$TARGET" -max_total_time=4 -seed=1 -timeout=10 -print_final_stats=1 \
      -dict="$(dictionary "$TARGET")" -artifact_prefix="$WORK/" corpus "$(seeds "$TARGET")"
fi

[ "$MODE" = "--run" ] || { echo "usage: $0 --brief FUZZ_BUILD TARGET | --run FUZZ_BUILD SECONDS WORKERS [TARGET ...]" >&2; exit 2; }
SECONDS_EACH=$3
WORKERS=$4
shift 4
TARGETS=${*:-"format_fuzzer path_fuzzer language_fuzzer command_line_fuzzer device_path_fuzzer size_answers_fuzzer smbios_fuzzer dump_command_line_fuzzer manifest_fuzzer"}

for TARGET in $TARGETS; do
  RUN="$BUILD/runs/$TARGET"
  rm -rf "$RUN" && mkdir -p "$RUN" "$BUILD/corpus/$TARGET"
  # Each fuzzer's own exit status is kept: one that did not run fails the run too.
  (cd "$RUN" && if "$BUILD/$TARGET" -max_total_time="$SECONDS_EACH" -jobs="$WORKERS" \
      -workers="$WORKERS" -timeout=10 -print_final_stats=1 -dict="$(dictionary "$TARGET")" \
      -artifact_prefix="$RUN/" "$BUILD/corpus/$TARGET" "$(seeds "$TARGET")" \
      > "$RUN/driver.log" 2>&1; then echo 0 > "$RUN/status"; else echo $? > "$RUN/status"; fi) &
done
COUNT=$(echo $TARGETS | wc -w)
[ "$COUNT" -eq 1 ] && NOUN=target || NOUN=targets
[ "$WORKERS" = 1 ] && PROCESSES="1 worker" || PROCESSES="$WORKERS workers"
echo "Fuzzing $COUNT $NOUN for $SECONDS_EACH s each with $PROCESSES ..."
wait

FAILED=0
printf '%-22s %8s %8s %14s %8s %8s\n' target seconds workers executions corpus crashes
for TARGET in $TARGETS; do
  RUN="$BUILD/runs/$TARGET"
  RUNS=$(cat "$RUN"/fuzz-*.log 2>/dev/null | sed -n 's/^Done \([0-9]*\) runs.*/\1/p' |
         awk '{ total += $1 } END { print total + 0 }')
  CRASHES=$(find "$RUN" -maxdepth 1 \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' \
            -o -name 'oom-*' \) | wc -l)
  CORPUS=$(find "$BUILD/corpus/$TARGET" -type f | wc -l)
  printf '%-22s %8s %8s %14s %8s %8s\n' "${TARGET%_fuzzer}" "$SECONDS_EACH" "$WORKERS" "$RUNS" \
      "$CORPUS" "$CRASHES"
  STATUS=$(cat "$RUN/status" 2>/dev/null || echo none)
  if [ "$STATUS" != 0 ] || [ "$RUNS" -eq 0 ]; then
    echo "${TARGET%_fuzzer}: the fuzzer exited with status $STATUS after $RUNS executions;" \
         "see $RUN/driver.log" >&2
    FAILED=1
  fi
  [ "$CRASHES" -eq 0 ] || FAILED=1
done
[ "$FAILED" -eq 0 ] || { echo "make fuzz failed: see $BUILD/runs/*/crash-*, driver.log and fuzz-*.log" >&2; exit 1; }
