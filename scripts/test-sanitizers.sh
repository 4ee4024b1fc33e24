#!/usr/bin/env bash
# Builds the whole tree with clang, AddressSanitizer and UndefinedBehaviorSanitizer in
# build-sanitize and runs every test there, the fuzz targets replaying their seeds among them.
# Any finding of a sanitizer fails the test that met it.
# Usage: test-sanitizers.sh [--long]
# The long whole-program campaigns (the kill campaign, the faulty gateway) run in the normal tree
# of scripts/test.sh; --long runs just them here, under the sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
selection=(-LE 'package|campaign')
if [ "${1:-}" = "--long" ]; then selection=(-L campaign); fi
[ -n "${NOBREL_SETUP_DONE:-}" ] || bash scripts/setup.sh
source scripts/build-cache.sh
CC=clang CXX=clang++ cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNOBREL_SANITIZE=ON \
  -DNOBREL_QUICK_TEST_BUILD=ON -DNOBREL_BENCHMARKS=OFF
cmake --build build-sanitize
suppressions=$PWD/tests/sanitizer-suppressions.txt
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1
export LSAN_OPTIONS=suppressions=$suppressions:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# GTK's accessibility bridge keeps strings for good, and its glib frames stop the fast unwinder
# short of any name a suppression could match; the tests need no screen reader.
export NO_AT_BRIDGE=1
# The Debian package is made and checked from the normal build (scripts/test.sh); a package of
# sanitizer-built programs would check nothing more.
ctest --test-dir build-sanitize --output-on-failure -j "${NOBREL_TEST_JOBS:-$(( $(nproc) * 2 ))}" "${selection[@]}"
