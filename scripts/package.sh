#!/usr/bin/env bash
# Sets up the machine, builds nobrel_<version>_amd64.deb into build/ and checks it (lintian, its
# contents, a first start of the unpacked kalmora under Xvfb).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kalmora velmor eet_gateway_sim package_changelog package_manual
(cd build && cpack --config CPackConfig.cmake)
packaging/tests/check-package.sh build/nobrel_*_amd64.deb
ls build/nobrel_*_amd64.deb
