#!/bin/sh
# Runs a command on a virtual X display of its own (1024 x 768, 24 bits,
# or the size in VELUNOR_XVFB_SCREEN, e.g. 2600x1800x24) with the openbox
# window manager, so that windows get real frames, and
# gives the command's exit status. Exits 77, which CTest counts as skipped,
# when Xvfb or openbox is not installed.
#
# The X server picks a free display number itself (-displayfd): two tests
# starting at once never share one, which xvfb-run -a cannot promise.
set -u

if ! command -v Xvfb >/dev/null 2>&1 || ! command -v openbox >/dev/null 2>&1; then
  echo "run_under_xvfb: Xvfb or openbox is missing; skipped"
  exit 77
fi

unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb
scratch=$(mktemp -d)
server=
window_manager=

finish() {
  [ -n "$window_manager" ] && kill "$window_manager" 2>/dev/null && wait "$window_manager" 2>/dev/null
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$scratch"
}

give_up() {
  echo "run_under_xvfb: $1"
  for log in "$scratch"/*.log; do
    [ -s "$log" ] && { echo "--- $(basename "$log")"; tail -n 20 "$log"; }
  done
  finish
  exit 1
}

# Each wait below is a few tenths of a second on an idle machine; a busy one
# (a sanitizer build beside two other tests) gets two minutes.
Xvfb -displayfd 3 -nolisten tcp -screen 0 "${VELUNOR_XVFB_SCREEN:-1024x768x24}" \
  3>"$scratch/display" >"$scratch/xvfb.log" 2>&1 &
server=$!
tries=0
until grep -q '^[0-9]' "$scratch/display" 2>/dev/null; do
  kill -0 "$server" 2>/dev/null || give_up "Xvfb ended before it took a display"
  tries=$((tries + 1))
  [ "$tries" -gt 1200 ] && give_up "Xvfb did not take a display"
  sleep 0.1
done
DISPLAY=":$(head -n 1 "$scratch/display")"
export DISPLAY

# The window manager is ready once it answers; windows mapped earlier would
# get no frame. One that ends before it answers is started again.
starts=0
tries=0
while ! wmctrl -m >/dev/null 2>&1; do
  if [ -z "$window_manager" ] || ! kill -0 "$window_manager" 2>/dev/null; then
    starts=$((starts + 1))
    [ "$starts" -gt 3 ] && give_up "openbox ended three times before it answered"
    openbox --sm-disable >>"$scratch/openbox.log" 2>&1 &
    window_manager=$!
  fi
  tries=$((tries + 1))
  [ "$tries" -gt 1200 ] && give_up "openbox did not answer"
  sleep 0.1
done

"$@"
status=$?
finish
exit "$status"
