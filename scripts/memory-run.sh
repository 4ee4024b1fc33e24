#!/usr/bin/env bash
# Resident memory of a real kalmora over many CSV sales: kalmora on a private Xvfb with the
# gateway simulator on loopback, receipts dropped into csv/ in files of 50; VmRSS of kalmora (and,
# for comparison, of its web engine processes) at the start, after 100 sales and after all.
# Usage: scripts/memory-run.sh [SALES]   (default 1000; at least 200)
# Ends with status 1 when the memory grew between 100 sales and the end by more than GROWTH_KB
# (default 8192), or when a sale did not get its FIK.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
build=${NOBREL_BUILD:-$root/build}
sales=${1:-1000}
allowed=${GROWTH_KB:-8192}
per_file=50
[ "$sales" -ge 200 ] || { echo "at least 200 sales" >&2; exit 2; }
simulator=$build/eet/simulator/eet_gateway_sim
kalmora=$build/app/kalmora
[ -x "$simulator" ] && [ -x "$kalmora" ] || { echo "build kalmora and eet_gateway_sim in $build first" >&2; exit 2; }

work=$(mktemp -d /tmp/nobrel-memory-XXXXXX)
gateway=
runner=
pid=
cleanup() {
  if [ -n "$pid" ]; then kill -TERM "$pid" 2>/dev/null || true; fi
  if [ -n "$runner" ]; then sleep 1; kill "$runner" 2>/dev/null || true; fi
  if [ -n "$gateway" ]; then kill "$gateway" 2>/dev/null || true; fi
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

echo eet | "$simulator" --make-cert "$work" --make-trader CZ00000019 "$work/obchodnik.p12"
"$simulator" --make-cert "$work" >"$work/brana.port" 2>"$work/brana.log" &
gateway=$!
for _ in $(seq 1 200); do
  [ -s "$work/brana.port" ] && break
  sleep 0.1
done
port=$(head -n1 "$work/brana.port")
[ -n "$port" ] || { cat "$work/brana.log" >&2; echo "the simulator did not start" >&2; exit 1; }

printf '%s\r\n' "Nastaveni" 'tiskarna = "Tisk do souboru";' 'sirkaradku = "40";' 'dic_popl = "CZ00000019";' \
  'platce_dph = "1";' 'id_provoz = "1";' 'id_pokl = "1";' 'certifikat_soubor = "obchodnik.p12";' \
  'certifikat_heslo = "eet";' "brana_eet = \"https://127.0.0.1:$port/eet/services/EETServiceSOAP/v3\";" \
  'brana_ca = "brana-ca.pem";' 'csv_auto = "1";' >"$work/konfigurace.ini"
printf 'Obchod Nobrel\r\n' >"$work/hlavicka.txt"
printf 'Děkujeme\r\n' >"$work/paticka.txt"
mkdir -p "$work/csv"

(cd "$work" && exec "$root/tests/with-xvfb.sh" --limit 7200 "$kalmora" >"$work/kalmora.log" 2>&1) &
runner=$!
for _ in $(seq 1 600); do
  grep -q "načtena" "$work/kalmora.log" && break
  kill -0 "$runner" 2>/dev/null || break
  sleep 0.1
done
grep -q "načtena" "$work/kalmora.log" || { cat "$work/kalmora.log" >&2; echo "kalmora did not load its page" >&2; exit 1; }
# Our kalmora: the one working in this folder.
pid=
for p in $(pgrep -x kalmora); do
  [ "$(readlink "/proc/$p/cwd" 2>/dev/null)" = "$work" ] && pid=$p
done
[ -n "$pid" ] || { echo "kalmora's process not found" >&2; exit 1; }

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$1/status"; }
# The web engine's processes that kalmora started.
web_rss() {
  local total=0 child
  for child in $(pgrep -P "$pid" 2>/dev/null); do
    total=$((total + $(rss "$child" 2>/dev/null || echo 0)))
  done
  echo "$total"
}
rows() { sqlite3 "$work/data.sqlite" "select count(*) from uctenky" 2>/dev/null || echo 0; }
with_fik() { sqlite3 "$work/data.sqlite" "select count(*) from uctenky where length(fik_kod) = 39" 2>/dev/null || echo 0; }

sleep 2
start_rss=$(rss "$pid")
start_web=$(web_rss)
file=0
# Drops files of receipts until the journal holds the number of sales.
sell_until() {
  local target=$1 sent=$2 n r lines
  while [ "$sent" -lt "$target" ]; do
    lines=
    for r in $(seq 1 $per_file); do
      n=$((1000 + sent + r))
      lines+="$n;Rohlík;2;12;3.50"$'\r\n'"$n;Káva;1;21;45"$'\r\n'
    done
    # Written beside csv/ and moved in whole, as a file comes from elsewhere.
    printf '%s' "$lines" >"$work/davka$file.tmp"
    mv "$work/davka$file.tmp" "$work/csv/davka$file.csv"
    file=$((file + 1))
    sent=$((sent + per_file))
    while [ "$(rows)" -lt "$sent" ]; do
      kill -0 "$pid" 2>/dev/null || { tail -n 20 "$work/kalmora.log" >&2; echo "kalmora ended" >&2; exit 1; }
      sleep 1
    done
  done
}
started=$(date +%s)
sell_until 100 0
sleep 2
rss_100=$(rss "$pid")
web_100=$(web_rss)
sell_until "$sales" 100
sleep 2
rss_end=$(rss "$pid")
web_end=$(web_rss)
fiks=$(with_fik)
elapsed=$(($(date +%s) - started))

growth=$((rss_end - rss_100))
printf 'kalmora VmRSS at the start         %8d kB   (web engine processes %d kB)\n' "$start_rss" "$start_web"
printf 'kalmora VmRSS after 100 sales      %8d kB   (web engine processes %d kB)\n' "$rss_100" "$web_100"
printf 'kalmora VmRSS after %-5d sales    %8d kB   (web engine processes %d kB)\n' "$sales" "$rss_end" "$web_end"
printf 'growth from 100 to %d sales       %8d kB   (%s kB per sale)\n' "$sales" "$growth" \
  "$(awk -v g="$growth" -v n="$((sales - 100))" 'BEGIN { printf "%.1f", g / n }')"
printf 'sales journalled with a FIK        %8d of %d, in %d s\n' "$fiks" "$sales" "$elapsed"
[ "$fiks" -eq "$sales" ] || { echo "not every sale got its FIK" >&2; exit 1; }
[ "$growth" -le "$allowed" ] || { echo "the memory grew with the sales" >&2; exit 1; }
