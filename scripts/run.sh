#!/usr/bin/env bash
# Sets up the machine, builds kalmora and the EET gateway simulator, and runs the demo shop in
# build/demo with the simulator as its gateway. With a display the cash register window opens;
# without one a whole sale runs headless: a CSV receipt is registered, printed and shown here.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target kalmora eet_gateway_sim

work=${NOBREL_DEMO:-$root/build/demo}
mkdir -p "$work/csv"
# Files edited in the demo folder are kept; a newer sample replaces an older copy.
for f in konfigurace.ini hlavicka.txt paticka.txt; do
  cp -u "demo/$f" "$work/$f"
done
simulator=$root/build/eet/simulator/eet_gateway_sim
if [ ! -f "$work/obchodnik-demo.p12" ] || [ ! -f "$work/eet-ca.pem" ]; then
  # The demo trader's certificate, issued by the simulator's own EET authority (eet-ca.pem), which
  # it trusts as the state's gateway trusts the state's; its password "eet" is the demo's.
  echo eet | "$simulator" --make-cert "$work" --make-trader CZ00000019 "$work/obchodnik-demo.p12"
fi

"$simulator" --port 8443 --make-cert "$work" >"$work/brana.log" 2>&1 &
gateway=$!
runner=
kalmora=$root/build/app/kalmora
cleanup() {
  if [ -n "$runner" ]; then
    pkill -TERM -f "^$kalmora\$" 2>/dev/null
    kill "$runner" 2>/dev/null
  fi
  kill "$gateway" 2>/dev/null
  wait 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 1 100); do
  grep -q '^8443$' "$work/brana.log" && break
  kill -0 "$gateway" 2>/dev/null || { cat "$work/brana.log"; echo "the EET gateway simulator did not start" >&2; exit 1; }
  sleep 0.1
done

cd "$work"
if [ -n "${DISPLAY:-}" ]; then
  echo "kalmora runs in $work; the EET gateway simulator answers on https://127.0.0.1:8443"
  "$kalmora"
  exit 0
fi

echo "No display: a demo sale on a private Xvfb in $work"
out=$work/kalmora.log
"$root/tests/with-xvfb.sh" --limit 300 "$kalmora" >"$out" 2>&1 &
runner=$!
for _ in $(seq 1 600); do
  grep -q "načtena" "$out" && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
grep -q "načtena" "$out" || { cat "$out"; echo "kalmora did not load its page" >&2; exit 1; }

rm -f vystup.txt
sale=csv/prodej-$(date +%Y%m%d-%H%M%S).csv
printf '%s\r\n' "1001;Rohlík;4;12;3,50" "1001;Káva;1;21;45" "1001;Chléb;1;12;32.90" >"$sale"
echo "Sale dropped into $work/$sale; waiting for its registration and print"
for _ in $(seq 1 600); do
  [ -f vystup.txt ] && grep -q "fik: " vystup.txt && break
  sleep 0.1
done
if ! { [ -f vystup.txt ] && grep -q "fik: " vystup.txt; }; then
  echo "the sale was not registered" >&2
  cat "$out" brana.log >&2
  exit 1
fi
echo
echo "=== The printed receipt (vystup.txt) ==="
iconv -f WINDOWS-1250 -t UTF-8 vystup.txt
echo "=== Its journal row (data.sqlite) ==="
sqlite3 -header -column data.sqlite \
  "select id, cislo_uctenky, datum_uctenky, cenacelkem, dph21zaklad, dph21, dph12zaklad, dph12, fik_kod from uctenky order by id desc limit 1" |
  iconv -f WINDOWS-1250 -t UTF-8
pkill -TERM -f "^$kalmora\$" || true
wait "$runner" || true
runner=
echo "kalmora registered and printed the demo sale and closed again."
