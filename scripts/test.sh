#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test; then builds the same tree with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test again there, each fuzz
# target briefly among them (scripts/test-sanitizers.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
bash scripts/test-sanitizers.sh
