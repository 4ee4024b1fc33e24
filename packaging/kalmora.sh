#!/bin/sh
# Starts kalmora in the trader's working folder ~/Nobrel (or NOBREL_SLOZKA), made on the first
# start with the sample files and readable by the trader alone: it holds the journal, the
# certificate and the PDF copies. Files already there are never overwritten.
set -e
program=$(dirname "$(readlink -f "$0")")/../../opt/nobrel
case "${1:-}" in
  --version|-V|--help|-h) exec "$program/kalmora" "$@" ;;
esac
work=${NOBREL_SLOZKA:-$HOME/Nobrel}
mkdir -p -m 0700 "$work"
# A restore goes into the working folder as it is, without the samples; the backup's folder is
# named from where the command was given.
if [ "${1:-}" = --obnovit ] && [ -n "${2:-}" ]; then
  backup=$(readlink -f "$2")
  cd "$work"
  exec "$program/kalmora" --obnovit "$backup"
fi
for f in konfigurace.ini hlavicka.txt paticka.txt; do
  [ -e "$work/$f" ] || cp "$program/vzor/$f" "$work/$f"
done
cd "$work"
exec "$program/kalmora" "$@"
