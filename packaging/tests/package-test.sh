#!/usr/bin/env bash
# Builds the Debian package from a built tree into a temporary folder and checks it.
# Usage: package-test.sh BUILD_DIR
set -euo pipefail
build=$(readlink -f "$1")
here=$(cd "$(dirname "$0")" && pwd)
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
(cd "$build" && cpack --config CPackConfig.cmake -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
"$here/check-package.sh" "$out"/nobrel_*_amd64.deb
