#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test; then the same suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets briefly among it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/test-sanitizers.sh
