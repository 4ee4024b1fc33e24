#!/usr/bin/env bash
# Kills the real kalmora at every durable step of a sale in turn (every fsync, rename, connect and
# send of a two-receipt CSV import), starts it again and delivers the file again; then checks the
# gateway's ledger against the journal (see app/tests/step_campaign_test.cpp).
#   scripts/step-campaign.sh
# The test suite runs the first, the middle and the last step of each kind only.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/build-cache.sh
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target kalmora eet_gateway_sim kalmora_step_tests step_kill_hook
# About 15 seconds per step; the limit leaves room for slow machines.
NOBREL_STEPS=all tests/with-xvfb.sh --limit 5400 build/app/tests/kalmora_step_tests 2>&1 |
  tee build/step-campaign.log | grep -v '^eet_gateway_sim: request'
