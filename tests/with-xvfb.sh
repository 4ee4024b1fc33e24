#!/usr/bin/env bash
# Runs a command on a private Xvfb display and stops the display afterwards.
# Usage: with-xvfb.sh [--limit SECONDS] command [args...]
set -u
limit=0
if [ "${1:-}" = "--limit" ]; then limit=$2; shift 2; fi

fifo=$(mktemp -u)
mkfifo "$fifo"
# -noreset: a program that ends as the last client must not reset the server under the next one.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$fifo" 2>/dev/null &
xvfb=$!
trap 'kill "$xvfb" 2>/dev/null; wait "$xvfb" 2>/dev/null; rm -f "$fifo"' EXIT
trap 'exit 143' TERM INT
read -r -t 20 display <"$fifo" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$display"
unset WAYLAND_DISPLAY

if [ "$limit" -gt 0 ]; then
  timeout --kill-after=5 "$limit" "$@"
else
  "$@"
fi
