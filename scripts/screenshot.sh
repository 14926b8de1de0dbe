#!/usr/bin/env bash
# screenshot.sh FILE PROGRAM [ARGS...]: starts PROGRAM on a virtual X display, waits for the
# help centre's window, saves a picture of it to FILE and ends the program.
set -euo pipefail
shot=$1; shift
app=""
# shellcheck source=scripts/xvfb.sh
. "$(dirname "$0")/xvfb.sh"
trap '[ -z "$app" ] || kill "$app" 2>/dev/null || true; xvfb_stop' EXIT
xvfb_start 800x600x24 || { echo "The virtual display did not start." >&2; exit 1; }
display=$DISPLAY

DISPLAY=$display QT_QPA_PLATFORM=xcb "$@" &
app=$!
window=""
for _ in $(seq 100); do
  window=$(DISPLAY=$display xwininfo -root -tree 2>/dev/null | awk '/"Quenmar Helpcentre"/ {print $1; exit}')
  [ -n "$window" ] && break
  kill -0 "$app" 2>/dev/null || { echo "The help centre ended before its window appeared." >&2; exit 1; }
  sleep 0.1
done
[ -n "$window" ] || { echo "No window appeared." >&2; exit 1; }
sleep "${SETTLE:-1}"
mkdir -p "$(dirname "$shot")"
DISPLAY=$display import -window "$window" "$shot"
echo "The help centre ran on a virtual display; its window is in $shot"
