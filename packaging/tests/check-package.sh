#!/usr/bin/env bash
# Checks a built nobrel .deb as a shop technician would meet it: lintian, its contents, and the
# unpacked kalmora started with a fresh home. Usage: check-package.sh PACKAGE.deb
set -euo pipefail
deb=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== lintian"
# Errors fail the check; warnings are shown.
lintian_out=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1) || true
echo "$lintian_out"
if grep -q '^E: ' <<<"$lintian_out"; then fail "lintian reports errors"; fi

echo "== contents"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/kalmora ./opt/nobrel/kalmora ./opt/nobrel/velmor1 ./opt/nobrel/eet_gateway_sim \
            ./opt/nobrel/EETXMLSchema.xsd ./opt/nobrel/EET_CA1_Playground-ca.crt ./opt/nobrel/uctenky/ ./opt/nobrel/vzor/konfigurace.ini \
            ./usr/share/applications/nobrel.desktop ./lib/udev/rules.d/60-nobrel.rules \
            ./usr/share/icons/hicolor/scalable/apps/nobrel.svg ./usr/share/man/man1/kalmora.1.gz; do
  grep -qF " $path" <<<"$contents" || fail "the package has no $path"
done
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libwxgtk-webview3.2-1 libcurl4 libxmlsec1-openssl libsoci-sqlite3-4.0 cups-client fonts-dejavu-core; do
  grep -q "$dep" <<<"$depends" || fail "Depends lacks $dep: $depends"
done
[ "$(dpkg-deb -f "$deb" Suggests)" = xvfb ] || fail "xvfb is not only suggested"
echo "Depends: $depends"

root=$(mktemp -d)
xvfb=
cleanup() {
  [ -n "${kalmora:-}" ] && kill "$kalmora" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$root"

echo "== kalmora --version and --help without a display"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/kalmora" --version)
grep -q '^kalmora – Trelwin Nobrel 2.1.1' <<<"$version" || fail "--version printed: $version"
help=$(env -u DISPLAY -u WAYLAND_DISPLAY "$root/usr/bin/kalmora" --help)
grep -q '^Použití: kalmora' <<<"$help" || fail "--help printed: $help"
status=0; env -u DISPLAY "$root/usr/bin/kalmora" --neznama 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "an unknown option ended with $status, not 2"
[ ! -e "$root/home" ] || fail "--version made a working folder"

echo "== first start under Xvfb with a fresh home"
home=$root/home/obchodnik
mkdir -p "$home"
start_kalmora() {
  HOME=$home "$root/usr/bin/kalmora" >"$root/kalmora.log" 2>&1 &
  kalmora=$!
  for _ in $(seq 1 600); do
    grep -q 'načtena (memory:html.htm)' "$root/kalmora.log" && return 0
    kill -0 "$kalmora" 2>/dev/null || { cat "$root/kalmora.log"; fail "kalmora ended before its page loaded"; }
    sleep 0.1
  done
  cat "$root/kalmora.log"; fail "the page did not load within 60 s"
}
stop_kalmora() {
  kill -TERM "$kalmora"
  status=0; wait "$kalmora" || status=$?
  kalmora=
  [ "$status" = 0 ] || fail "kalmora ended with status $status after SIGTERM"
}
fifo=$root/displayfd; mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" 2>/dev/null &
xvfb=$!
read -r -t 20 display <"$fifo" || fail "Xvfb did not start"
export DISPLAY=":$display"

start_kalmora
for f in konfigurace.ini hlavicka.txt paticka.txt; do
  cmp -s "$home/Nobrel/$f" "$root/opt/nobrel/vzor/$f" || fail "~/Nobrel/$f is not the sample"
done
[ -f "$home/Nobrel/data.sqlite" ] || fail "kalmora did not run in ~/Nobrel (no journal there)"
stop_kalmora

echo "== the trader's files are kept on the next start"
printf 'Obchod U Lipy\r\n' >"$home/Nobrel/hlavicka.txt"
start_kalmora
stop_kalmora
[ "$(cat "$home/Nobrel/hlavicka.txt")" = $'Obchod U Lipy\r' ] || fail "the trader's hlavicka.txt was overwritten"
echo "PASS: the package checks out"
