#!/usr/bin/env bash
# Builds the libFuzzer targets of the readers with clang (./build-fuzz) and runs
# each for the given number of seconds, all at once, one core each. Corpora
# grow in build-fuzz/corpus/<target> (seeded from fuzz/seeds/<target>); a
# finding is written to build-fuzz/findings/<target>/ and makes the script
# exit with status 1. Prints the executions of each target.
#
#   scripts/run-fuzz.sh 600
#
# Fuzzing is optional and needs clang with its runtime libraries (Debian:
# apt-get install clang libclang-rt-14-dev).
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:?usage: scripts/run-fuzz.sh <seconds>}"

CXX="${CXX:-clang++}" cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQELMO_FUZZ=ON \
  -DQELMO_BUILD_TESTS=OFF >/dev/null
targets=()
for source in fuzz/fuzz_*.cpp; do
  targets+=("$(basename "$source" .cpp)")
done
cmake --build build-fuzz -j "${FUZZ_BUILD_JOBS:-6}" --target "${targets[@]}" >/dev/null

pids=()
for target in "${targets[@]}"; do
  corpus="build-fuzz/corpus/$target"
  findings="build-fuzz/findings/$target"
  mkdir -p "$corpus" "$findings"
  seeds=()
  [ -d "fuzz/seeds/$target" ] && seeds=("fuzz/seeds/$target")
  # Inputs that make the readers allocate beyond 2 GB are refused by
  # -rss_limit_mb as findings, so the limit stays at libFuzzer's default.
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/fuzz/$target" -max_total_time="$seconds" -timeout=30 -print_final_stats=1 \
    -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"build-fuzz/$target.log" 2>&1 &
  pids+=("$!")
done

status=0
for i in "${!targets[@]}"; do
  target="${targets[$i]}"
  if ! wait "${pids[$i]}"; then
    status=1
  fi
  executions=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "build-fuzz/$target.log" | grep -o '[0-9]*$' || echo "?")
  found=$(find "build-fuzz/findings/$target" -type f | wc -l)
  echo "$target: $executions executions, $found findings (log: build-fuzz/$target.log)"
  [ "$found" -eq 0 ] || status=1
done
exit "$status"
