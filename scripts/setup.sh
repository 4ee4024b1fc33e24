#!/usr/bin/env bash
# Installs everything the build, the programs and the tests need on Debian 12.
# Safe to run again: apt-get and npm skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  # a faster linker, and a compiler cache so that a second build rebuilds only what changed
  lld ccache
  # window, web view and a display for machines without one
  libwxgtk3.2-dev libwxgtk-webview3.2-dev xvfb xauth x11-utils fonts-dejavu-core
  # a window manager for the test that the main window gets its frame
  openbox
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # time zones: tills run in any zone, and the tests check several
  tzdata
  # EET client: TLS, codes, signing, transport
  libssl-dev openssl libxml2-dev libxml2-utils libxmlsec1-dev xmlsec1 libcurl4-openssl-dev
  # journal and catalogue
  libsqlite3-dev sqlite3 libsoci-dev libboost-dev
  # the shop's central journal: SOCI's PostgreSQL back end, and a real server for its tests
  libsoci-postgresql4.0 libpq-dev postgresql-15 postgresql-client-15
  # devices and printing; typing mode of the barcode readers (XTest)
  libhidapi-dev libx11-dev libxtst-dev libcups2-dev cups cups-client cups-bsd printer-driver-cups-pdf
  libcairo2-dev libpango1.0-dev poppler-utils
  # update packages
  libarchive-dev libarchive-tools p7zip-full zip
  # the sanitizer build and the fuzz targets (clang, libFuzzer, a JavaScript engine as judge)
  clang libclang-rt-14-dev libjavascriptcoregtk-4.0-dev
  # the Debian package and its check (hardening-check is in devscripts)
  dpkg-dev lintian devscripts
  # jQuery for the page comes from the npm registry
  nodejs
)
# Some machines have an npm bundled with their nodejs package; the others need Debian's.
command -v npm >/dev/null || packages+=(npm)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  "${sudo[@]}" apt-get update
  "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
fi

# jQuery is pinned by page/package-lock.json and embedded into kalmora at build time.
if [ ! -f page/node_modules/jquery/dist/jquery.js ]; then
  (cd page && npm ci --no-audit --no-fund)
fi
