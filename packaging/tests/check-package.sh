#!/usr/bin/env bash
# Checks a built nobrel .deb as a shop technician would meet it: lintian, its contents, an
# installation with its maintainer scripts into a root of its own (dpkg --root) checked as a
# member of the group nobrel, the hardening of its programs, and the installed kalmora's first
# start under Xvfb with a fresh home. Nothing outside that root is changed.
# Usage: check-package.sh PACKAGE.deb
set -euo pipefail
deb=$(readlink -f "$1")
fail() { echo "FAIL: $*" >&2; exit 1; }

echo "== lintian"
# Errors and warnings fail the check; packaging/lintian-overrides says why for each one kept.
lintian_out=$(lintian --allow-root --tag-display-limit 0 "$deb" 2>&1) || true
echo "$lintian_out"
if grep -q '^[EW]: ' <<<"$lintian_out"; then fail "lintian reports errors or warnings"; fi

echo "== contents"
contents=$(dpkg-deb -c "$deb")
for path in ./usr/bin/kalmora ./opt/nobrel/kalmora ./opt/nobrel/velmor1 ./opt/nobrel/eet_gateway_sim \
            ./opt/nobrel/EETXMLSchema.xsd ./opt/nobrel/EET_CA1_Playground-ca.crt ./opt/nobrel/vzor/konfigurace.ini \
            ./opt/nobrel/spravuje-balicek ./usr/share/applications/nobrel.desktop ./lib/udev/rules.d/60-nobrel.rules \
            ./usr/share/icons/hicolor/scalable/apps/nobrel.svg ./usr/share/man/man1/kalmora.1.gz; do
  grep -qF " $path" <<<"$contents" || fail "the package has no $path"
done
# Root's, and writable by root alone.
awk '$2 != "root/root" || substr($1, 6, 1) == "w" || substr($1, 9, 1) == "w" { print; bad = 1 } END { exit bad }' \
  <<<"$contents" || fail "the lines above are not root's or are writable by others"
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
# The root must be reachable by the member, as / is.
chmod 0755 "$root"
mkdir -p "$root/etc" "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/lib/dpkg/triggers"
touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
printf 'root:x:0:\nnogroup:x:65534:\n' >"$root/etc/group"
printf 'root:*::\nnogroup:*::\n' >"$root/etc/gshadow"
printf 'root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n' >"$root/etc/passwd"
# The scripts run outside a chroot with DPKG_ROOT set; the libraries come from this machine.
install_package() {
  dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null -i "$deb" >"$root/dpkg.log" 2>&1 \
    || { cat "$root/dpkg.log"; fail "dpkg could not install the package"; }
}

echo "== installation into a root of its own"
install_package
gid=$(awk -F: '$1 == "nobrel" { print $3 }' "$root/etc/group")
[ -n "$gid" ] || fail "the postinst made no group nobrel"
member=(setpriv --reuid=65534 --regid=65534 "--groups=$gid" --)

echo "== an upgrade from the group-writable layout, with links planted by members"
opt=$root/opt/nobrel
chgrp "$gid" "$opt" "$opt/vzor" && chmod 2775 "$opt" "$opt/vzor"
mkdir -m 2775 "$opt/uctenky" && chgrp "$gid" "$opt/uctenky"
mkdir -p "$root/etc/secret" && printf 'secret\n' >"$root/etc/secret/file" && chmod 0600 "$root/etc/secret/file"
home=$root/home/obchodnik
mkdir -p "$home" && chown 65534:65534 "$home"
for place in "$opt" "$opt/vzor" "$opt/uctenky" "$home"; do
  ln -s "$root/etc/secret/file" "$place/zz-link"
  ln -s "$root/etc/secret/nowhere" "$place/zz-dangling"
done
install_package
[ "$(stat -c '%U:%G %a' "$root/etc/secret/file" "$root/etc/secret")" = $'root:root 600\nroot:root 755' ] \
  || fail "the postinst changed what a planted link points to: $(stat -c '%n %U:%G %a' "$root/etc/secret/file")"
for place in "$opt" "$opt/vzor" "$opt/uctenky"; do
  [ "$(stat -c '%U:%G %a' "$place")" = "root:root 755" ] || fail "$place is $(stat -c '%U:%G %a' "$place")"
  [ -L "$place/zz-link" ] && [ -L "$place/zz-dangling" ] || fail "the postinst changed the links in $place"
done

echo "== a member of nobrel cannot change anything the package installed"
dpkg --root="$root" -L nobrel | sed "s|^|$root|" >"$root/installed.txt"
grep -q "^$opt/kalmora\$" "$root/installed.txt" || fail "dpkg does not list the package's files"
# A write is tried on every path: appending nothing to a file, creating a file in a folder
# ("true", not ":", whose failed redirection would end the shell).
probe='
writable=0
while IFS= read -r path; do
  if [ -d "$path" ] && [ ! -L "$path" ]; then
    if probe=$(mktemp "$path/.probe.XXXXXX" 2>/dev/null); then rm -f "$probe"; echo "writable: $path"; writable=1; fi
  elif [ -f "$path" ] && { true >>"$path"; } 2>/dev/null; then
    echo "writable: $path"; writable=1
  fi
done
exit $writable'
"${member[@]}" sh -c "$probe" <"$root/installed.txt" || fail "a member of nobrel can change installed files"
# The probe itself works: the member's own home is writable.
echo "$home" | "${member[@]}" sh -c "$probe" >/dev/null && fail "the write probe found nothing in the member's home"

echo "== hardening of the programs"
# Control-flow protection needs every object marked, and Debian 12's C start files (crt1.o) are
# not: no program linked there carries the mark, so that one check cannot pass on this release.
for program in kalmora velmor1 eet_gateway_sim; do
  hardening-check --nocfprotection "$opt/$program" || fail "$program is not built hardened"
  readelf -d "$opt/$program" | grep -q 'BIND_NOW\|FLAGS.*NOW' || fail "$program has no immediate binding"
done

echo "== kalmora --version and --help without a display, as the member"
version=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "${member[@]}" "$root/usr/bin/kalmora" --version)
grep -q '^kalmora – Trelwin Nobrel 2.1.1' <<<"$version" || fail "--version printed: $version"
help=$(env -u DISPLAY -u WAYLAND_DISPLAY HOME="$home" "${member[@]}" "$root/usr/bin/kalmora" --help)
grep -q '^Použití: kalmora' <<<"$help" || fail "--help printed: $help"
[ ! -e "$home/Nobrel" ] || fail "--version made a working folder"
status=0; env -u DISPLAY HOME="$home" "${member[@]}" "$root/usr/bin/kalmora" --neznama 2>/dev/null || status=$?
[ "$status" = 2 ] || fail "an unknown option ended with $status, not 2"

echo "== the installed velmor1 leaves the folder to the package manager"
before=$(ls -lAR "$home")
velmor_out=$(cd "$home" && HOME="$home" "${member[@]}" "$opt/velmor1" </dev/null 2>&1) || true
grep -q 'novou verzi instaluje spravce balicku' <<<"$velmor_out" || fail "velmor1 printed: $velmor_out"
[ "$(ls -lAR "$home")" = "$before" ] || fail "velmor1 wrote into the folder it was started in"

echo "== first start under Xvfb with a fresh home, as the member"
start_kalmora() {
  env HOME="$home" "${member[@]}" "$root/usr/bin/kalmora" >"$root/kalmora.log" 2>&1 &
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
  cmp -s "$home/Nobrel/$f" "$opt/vzor/$f" || fail "~/Nobrel/$f is not the sample"
done
[ -f "$home/Nobrel/data.sqlite" ] || fail "kalmora did not run in ~/Nobrel (no journal there)"
[ "$(stat -c '%u %a' "$home/Nobrel")" = "65534 700" ] || fail "~/Nobrel is $(stat -c '%u %a' "$home/Nobrel")"
stop_kalmora

echo "== the trader's files are kept on the next start"
printf 'Obchod U Lipy\r\n' >"$home/Nobrel/hlavicka.txt"
start_kalmora
stop_kalmora
[ "$(cat "$home/Nobrel/hlavicka.txt")" = $'Obchod U Lipy\r' ] || fail "the trader's hlavicka.txt was overwritten"

echo "== dpkg still finds every installed file as it shipped it"
verify=$(dpkg --root="$root" -V nobrel 2>&1) || true
[ -z "$verify" ] || fail "dpkg -V reports changed files: $verify"

echo "== purge removes the package's files and group, never the working folder"
dpkg --root="$root" --force-script-chrootless --force-depends --log=/dev/null --purge nobrel >"$root/dpkg.log" 2>&1 \
  || { cat "$root/dpkg.log"; fail "dpkg could not purge the package"; }
[ ! -e "$opt/kalmora" ] && [ ! -e "$root/usr/bin/kalmora" ] || fail "purge left the programs"
! grep -q '^nobrel:' "$root/etc/group" || fail "purge left the group nobrel"
[ -f "$home/Nobrel/data.sqlite" ] || fail "purge touched the working folder"
echo "PASS: the package checks out"
