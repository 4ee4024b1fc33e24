#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test. The same suite under
# AddressSanitizer and UndefinedBehaviorSanitizer, with the fuzz targets, is
# scripts/test-sanitizers.sh.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
