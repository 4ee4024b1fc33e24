#!/usr/bin/env bash
# Sets up the machine, builds everything and runs every test; then the same suite again under
# AddressSanitizer and UndefinedBehaviorSanitizer, the fuzz targets replaying their seeds among it.
# Both trees are built for speed (line tables only, the tests' own code at -O0, lld, ccache); the
# libraries and programs under test are optimised as shipped.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/build-cache.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOBREL_QUICK_TEST_BUILD=ON
cmake --build build
# Most entries wait on processes, windows and sockets rather than compute: two per core.
export NOBREL_TEST_JOBS=${NOBREL_TEST_JOBS:-$(( $(nproc) * 2 ))}
ctest --test-dir build --output-on-failure -j "$NOBREL_TEST_JOBS"
NOBREL_SETUP_DONE=1 bash scripts/test-sanitizers.sh
