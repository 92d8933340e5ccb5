#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Velunor in a Wayland session: Debian's weston with its headless backend
# and XWayland, velunor started as its menu entry starts it (no
# QT_QPA_PLATFORM), its main window on XWayland's display listing the
# disc's tracks. The headless compositor has no input devices, so this
# case looks and does not click. Run as
#   wayland_test.sh VELUNOR DISC_IMAGE_TOOL DESKTOP_ENTRY
# Exits 77 (skipped) where weston or Xwayland is missing.
set -euo pipefail

velunor=$1
disc_image=$2
desktop_entry=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/velunor_walk.sh
. "$here/../../scripts/velunor_walk.sh"

if ! command -v weston >/dev/null || ! command -v Xwayland >/dev/null; then
  echo "wayland_test: weston or Xwayland is missing; skipped"
  exit 77
fi

walk_begin
mkdir "$scratch/bin"
weston_pid=
walk_case_cleanup() {
  if [ -n "$weston_pid" ]; then
    kill -KILL "$weston_pid" 2>/dev/null || true
  fi
}

unset DISPLAY QT_QPA_PLATFORM
export XDG_RUNTIME_DIR=$scratch/run
weston --backend=headless-backend.so --xwayland --socket=velunor-wayland \
  --width=1024 --height=768 --idle-time=0 >"$scratch/weston.log" 2>&1 &
weston_pid=$!
display=
# XWayland is up in a second or two; a busy machine gets a minute.
for _ in $(seq 600); do
  display=$(sed -n 's/.*xserver listening on display \(:[0-9]*\).*/\1/p' "$scratch/weston.log")
  [ -n "$display" ] && break
  kill -0 "$weston_pid" 2>/dev/null || fail "weston ended: $(cat "$scratch/weston.log")"
  sleep 0.1
done
[ -n "$display" ] || fail "weston started no XWayland: $(cat "$scratch/weston.log")"
export WAYLAND_DISPLAY=velunor-wayland DISPLAY=$display

# The menu entry's command line, its field codes dropped, found on PATH as
# an installed velunor would be.
command_line=$(sed -n 's/^Exec=//p' "$desktop_entry" | sed 's/ *%[fFuUdDnNickvm]//g')
ln -s "$velunor" "$scratch/bin/velunor"
"$disc_image" "$scratch/discs/disc.cue" --tracks 100,100,100 >/dev/null
(cd "$scratch/home" && HOME=$scratch/home TMPDIR=$scratch/tmp LANG=C.UTF-8 \
   PATH=$scratch/bin:$PATH VELUNOR_CD_IMAGES=$scratch/discs/disc.cue exec sh -c "$command_line") &
velunor_pid=$!

# Found by an X client: the window is on XWayland.
main=$(walk_wait_window "$walk_main_title" 60) || fail "no main window on XWayland's display $display"
walk_settled_screenshot "$main" "$scratch/main.png" || fail "the main window does not settle"
eval "$(xdotool getwindowgeometry --shell "$main")"
[ "$WIDTH x $HEIGHT" = "650 x 453" ] || fail "the main window is $WIDTH x $HEIGHT"
if [ -n "${VELUNOR_WAYLAND_SHOT:-}" ]; then
  cp "$scratch/main.png" "$VELUNOR_WAYLAND_SHOT"
fi

# The track list's rows, 18 pixels apart under its header: the first three
# carry a name, the fourth is white paper.
row_ink() {
  convert "$scratch/main.png" -crop "150x14+30+$((28 + $1 * 18))" +repage -colorspace Gray \
    -format '%[fx:1-mean]' info:
}
for row in 0 1 2; do
  awk -v ink="$(row_ink "$row")" 'BEGIN { exit !(ink > 0.02) }' || fail "row $row of the list is empty"
done
awk -v ink="$(row_ink 3)" 'BEGIN { exit !(ink < 0.005) }' || fail "the list shows a fourth row"

kill -TERM "$velunor_pid"
wait "$velunor_pid" 2>/dev/null || true
velunor_pid=
echo "wayland: passed (XWayland display $display)"
