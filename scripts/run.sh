#!/usr/bin/env bash
# Sets up the machine, builds kalmora and starts it in the demo working folder.
# Without a display it runs on a private Xvfb, reports that the page loaded and closes again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kalmora

work=${NOBREL_DEMO:-$PWD/build/demo}
mkdir -p "$work"
# The trader's own files are never overwritten.
for f in konfigurace.ini hlavicka.txt paticka.txt; do
  [ -e "$work/$f" ] || cp "demo/$f" "$work/$f"
done
root=$PWD
kalmora=$root/build/app/kalmora
cd "$work"

if [ -n "${DISPLAY:-}" ]; then
  exec "$kalmora"
fi

echo "No display: starting kalmora on a private Xvfb in $work"
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$root/tests/with-xvfb.sh" --limit 120 "$kalmora" >"$out" 2>&1 &
runner=$!
for _ in $(seq 1 600); do
  grep -q "načtena" "$out" && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
cat "$out"
if ! grep -q "načtena" "$out"; then
  echo "kalmora did not load its page" >&2
  kill "$runner" 2>/dev/null
  exit 1
fi
pkill -TERM -f "^$kalmora\$" || true
wait "$runner"
echo "kalmora started, loaded its page and closed again."
