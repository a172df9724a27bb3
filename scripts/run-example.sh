#!/usr/bin/env bash
# Installs what is needed, builds, and runs the channel-extraction example on the
# bundled DEM. The outputs are written to examples/output/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh -DQELMO_BUILD_TESTS=OFF
mkdir -p examples/output
cd examples
../build/bin/qelmo-channel-extraction . channel_extraction.driver
echo
echo "Outputs are in $(pwd)/output:"
ls -l output
