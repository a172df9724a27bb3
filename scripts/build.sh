#!/usr/bin/env bash
# Configures and builds qelmo (Release) in ./build, on JOBS parallel jobs
# (default: every core), e.g. JOBS=4 bash scripts/build.sh
set -euo pipefail
cd "$(dirname "$0")/.."
jobs="${JOBS:-$(nproc)}"
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release "$@"
cmake --build build -j "$jobs"
