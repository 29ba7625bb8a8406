#!/usr/bin/env bash
# Installs what is missing, builds and runs every test:
#   1. a normal build: all tests and a short run of every benchmark;
#   2. an AddressSanitizer + UndefinedBehaviorSanitizer build: all tests;
#   3. a ThreadSanitizer build: the tests marked for it;
#   4. a clang libFuzzer build: every fuzz target for a short while.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/setup.sh

jobs=$(nproc)
# Each fuzz target starts from its seeds, so a short run catches what a change breaks in the
# parsers; a longer search is a matter of setting OSTREL_FUZZ_SECONDS.
fuzz_seconds=${OSTREL_FUZZ_SECONDS:-6}

run_ctest() {
  ctest --test-dir "$1" --output-on-failure -j "$jobs" --timeout 300 "${@:2}"
}

stage() { echo "== $1 (at ${SECONDS} s)"; }
# Every build carries line tables only: backtraces and sanitizer reports still name file and
# line, and the builds take about a fifth less time than with full debug information.
lines_only=("-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_CXX_FLAGS_DEBUG=-g1")
stage "normal build"
bash scripts/build.sh build/release -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lines_only[@]}" -DOSTREL_WERROR=ON
run_ctest build/release
# The smoke run checks that each benchmark runs. The bus rows that idle a full second between round
# trips (over 40 s together) run the same code as the rows that idle 50 ms, so only full runs take them.
# Like the tests, they listen on 127.0.0.1 only.
if [ -d build/release/bench ]; then
  for b in $(find build/release/bench -maxdepth 1 -type f -executable | sort); do
    echo "-- benchmark smoke run: $(basename "$b")"
    LD_PRELOAD="$root/build/release/tests/helpers/libloopback_listen.so" \
      "$b" --benchmark_min_time=0.01 --benchmark_filter='-AfterIdle/[0-9]+/1000/' >/dev/null
  done
fi

stage "AddressSanitizer + UndefinedBehaviorSanitizer build"
bash scripts/build.sh build/asan -DCMAKE_BUILD_TYPE=Debug "${lines_only[@]}" -DOSTREL_WERROR=ON \
  "-DOSTREL_SANITIZE=address,undefined"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 run_ctest build/asan

stage "ThreadSanitizer build"
bash scripts/build.sh build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lines_only[@]}" -DOSTREL_WERROR=ON \
  -DOSTREL_SANITIZE=thread -DOSTREL_TSAN_ONLY=ON -DOSTREL_BENCH=OFF
if [ -n "$(find build/tsan/tests -maxdepth 2 -name '*Test' -type f 2>/dev/null)" ]; then
  TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 run_ctest build/tsan
fi

stage "libFuzzer build"
bash scripts/build.sh build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo "${lines_only[@]}" -DOSTREL_FUZZ=ON \
  -DCMAKE_CXX_COMPILER=clang++
# Each fuzzer runs on one processor, so as many run at once as there are processors; each prints
# its last lines when it ends, and any that fails fails the stage.
fuzz_one() {
  local f=$1 name corpus seeds status=0
  name=$(basename "$f")
  corpus="build/fuzz/corpus/$name"
  mkdir -p "$corpus"
  seeds="tests/fuzz/seeds/$name"
  [ -d "$seeds" ] || seeds=""
  "$f" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -print_final_stats=0 \
    "$corpus" $seeds > "build/fuzz/$name.log" 2>&1 || status=$?
  # One write, so that the lines of fuzzers ending together do not mix.
  printf '%s\n' "-- fuzzed $name for ${fuzz_seconds} s (exit code $status)" "$(tail -n 3 "build/fuzz/$name.log")"
  return "$status"
}
fuzz_failed=0
running=0
for f in $(find build/fuzz/tests/fuzz -maxdepth 1 -type f -executable -name '*Fuzz' 2>/dev/null | sort); do
  if [ "$running" -ge "$jobs" ]; then
    wait -n || fuzz_failed=1
    running=$((running - 1))
  fi
  fuzz_one "$f" &
  running=$((running + 1))
done
while [ "$running" -gt 0 ]; do
  wait -n || fuzz_failed=1
  running=$((running - 1))
done
[ "$fuzz_failed" -eq 0 ] || { echo "== a fuzz target failed"; exit 1; }
echo "== all tests passed (in ${SECONDS} s)"
