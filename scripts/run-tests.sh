#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test suite.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DQELMO_BUILD_TESTS=ON
cd build
ctest --output-on-failure --no-tests=error -j "${JOBS:-$(nproc)}"
