#!/usr/bin/env bash
# Kills the real kalmora with SIGKILL at random moments of its sales, again and again, and then
# checks that every printed sale ends journalled with its FIK (see app/tests/kill_campaign_test.cpp).
#   scripts/kill-campaign.sh [KILLS]     (200 by default; NOBREL_KILL_SEQUENCE repeats a run)
# Each run draws a new sequence unless one is given; the test suite's short run keeps a fixed one.
# The programs are copied first, so that the build can go on while the campaign runs.
set -euo pipefail
cd "$(dirname "$0")/.."
kills=${1:-200}
export NOBREL_KILL_SEQUENCE=${NOBREL_KILL_SEQUENCE:-$((RANDOM * 32768 + RANDOM))}
echo "kill sequence $NOBREL_KILL_SEQUENCE (NOBREL_KILL_SEQUENCE=$NOBREL_KILL_SEQUENCE repeats this run)"
bash scripts/setup.sh
source scripts/build-cache.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kalmora eet_gateway_sim kalmora_kill_tests
copy=$PWD/build/kill-campaign
rm -rf "$copy"
mkdir -p "$copy"
cp build/app/kalmora build/eet/simulator/eet_gateway_sim build/app/tests/kalmora_kill_tests "$copy/"
# About ten seconds per kill; the limit leaves room for slow machines.
NOBREL_KILLS=$kills NOBREL_KALMORA=$copy/kalmora NOBREL_GATEWAY=$copy/eet_gateway_sim \
  tests/with-xvfb.sh --limit $((kills * 60 + 600)) "$copy/kalmora_kill_tests" 2>&1 | tee "$copy/campaign.log" |
  grep -v '^eet_gateway_sim: request'
