#!/bin/sh
# Starts kalmora in the trader's working folder ~/Nobrel, made on the first start with the
# sample files; files already there are never overwritten.
set -e
program=$(dirname "$(readlink -f "$0")")/../../opt/nobrel
case "${1:-}" in
  --version|-V|--help|-h) exec "$program/kalmora" "$@" ;;
esac
work=${NOBREL_SLOZKA:-$HOME/Nobrel}
mkdir -p "$work"
for f in konfigurace.ini hlavicka.txt paticka.txt; do
  [ -e "$work/$f" ] || cp "$program/vzor/$f" "$work/$f"
done
cd "$work"
exec "$program/kalmora" "$@"
