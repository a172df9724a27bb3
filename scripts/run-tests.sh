#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test suite: each case in a
# process of its own (CTest), then each test program once as one process with
# its cases in a random order, so that a case that passes only alone, or only
# after another, fails too (the seed of the order is printed first).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DQELMO_BUILD_TESTS=ON
cd build
ctest --output-on-failure --no-tests=error -j "${JOBS:-$(nproc)}"
failed=()
for program in tests/*_tests; do
  echo "== $program, one process, shuffled"
  "$program" --gtest_shuffle --gtest_brief=1 || failed+=("$program")
done
if ((${#failed[@]} > 0)); then
  echo "Failed as one shuffled process: ${failed[*]}"
  exit 1
fi
