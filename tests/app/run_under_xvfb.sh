#!/bin/sh
# Runs a command on a virtual X display of its own (1024 x 768, 24 bits,
# or the size in VELUNOR_XVFB_SCREEN, e.g. 2600x1800x24) with the openbox
# window manager, so that windows get real frames, and
# gives the command's exit status. Exits 77, which CTest counts as skipped,
# when Xvfb or openbox is not installed.
set -u

if [ "${1:-}" != "--inside" ]; then
  if ! command -v xvfb-run >/dev/null 2>&1 || ! command -v openbox >/dev/null 2>&1; then
    echo "run_under_xvfb: xvfb-run or openbox is missing; skipped"
    exit 77
  fi
  exec xvfb-run -a -s "-screen 0 ${VELUNOR_XVFB_SCREEN:-1024x768x24}" "$0" --inside "$@"
fi
shift

unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
openbox >/dev/null 2>&1 &
window_manager=$!
# The window manager is ready once it answers; windows mapped earlier would
# get no frame. It answers within a second; a busy machine gets a minute.
tries=0
while ! wmctrl -m >/dev/null 2>&1; do
  tries=$((tries + 1))
  if [ "$tries" -gt 600 ]; then
    echo "run_under_xvfb: openbox did not start"
    kill "$window_manager" 2>/dev/null
    exit 1
  fi
  sleep 0.1
done

"$@"
status=$?
kill "$window_manager" 2>/dev/null
wait "$window_manager" 2>/dev/null
exit "$status"
