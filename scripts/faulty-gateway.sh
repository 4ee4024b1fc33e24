#!/usr/bin/env bash
# The faulty gateway run: 10,000 sales through the send command with the real transport against
# the simulator on loopback, 30 % of the requests failing at random (silence past the time-out, a
# delayed answer, HTTP 500, garbage, a TLS failure, error -1, a cut-off answer); then the faults
# stop and the queue is resent until it is empty. Prints the figures; status 0 when no sale was lost.
# Usage: scripts/faulty-gateway.sh [SALES [PERCENT [DRAW]]]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${NOBREL_BUILD:-build}
cmake --build "$build" --target faulty_gateway eet_gateway_sim >/dev/null
exec "$build/eet/tests/faulty_gateway" --sales "${1:-10000}" --faults "${2:-30}" --draw "${3:-2026}" \
  --timeout-ms 1000 --every-fault
