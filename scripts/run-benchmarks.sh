#!/usr/bin/env bash
# Builds qelmo and runs every benchmark under bench/ at the sizes each one
# defaults to (mostly 10^7 and 10^8 cells: expect several minutes and up to
# ~12 GB of memory). Each benchmark prints its throughput and peak memory.
# Pass benchmark names to run only those, e.g.
#   bash scripts/run-benchmarks.sh bench_flow bench_sort
# Side-by-side CPU times against GRASS, SAGA and GDAL: bash bench/compare-peers.sh
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
benchmarks=("$@")
if [ ${#benchmarks[@]} -eq 0 ]; then
  for source in bench/bench_*.cpp; do
    benchmarks+=("$(basename "$source" .cpp)")
  done
fi
for name in "${benchmarks[@]}"; do
  echo "== $name"
  "build/bench/$name"
  echo
done
