#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The README's run command as a user runs it without a display:
#   demo_test.sh image|simulated SOURCE_DIR BUILD_DIR
# runs scripts/run.sh --built (with --simulated-drive for simulated) in a
# scratch folder, which walks through a rip of the demo disc on a virtual
# display, and checks the files it lists and what its three screenshots
# show: each at the size the metainfo gives for it and with its title in
# the title bar, the main window with the first three tracks selected, the
# progress window with its bar part-way. Exits 77 (skipped) where Xvfb or
# openbox is missing.
set -euo pipefail

mode=$1
source_dir=$2
build=$3
# shellcheck source=scratch.sh
. "$(dirname "$0")/scratch.sh"

options=(--built)
if [ "$mode" = simulated ]; then
  # A faster drive than the demo's own keeps the test short; the picture
  # does not depend on it.
  options+=(--simulated-drive)
  export VELUNOR_DEMO_SPEED=32
fi
mkdir -p "$scratch/home" "$scratch/tmp"
mkdir -m 700 "$scratch/run"
status=0
(cd "$scratch" &&
  env -u DISPLAY -u WAYLAND_DISPLAY -u LC_ALL -u LC_MESSAGES LANG=C.UTF-8 HOME="$scratch/home" \
    TMPDIR="$scratch/tmp" XDG_RUNTIME_DIR="$scratch/run" VELUNOR_BUILD_DIR="$build" \
    VELUNOR_DEMO_DIR="$scratch/demo" bash "$source_dir/scripts/run.sh" "${options[@]}") \
  >"$scratch/out.txt" 2>&1 || status=$?
cat "$scratch/out.txt"
[ "$status" -ne 77 ] || exit 77
[ "$status" -eq 0 ] || fail "run.sh ended with status $status"

for line in "demo-output/Track01.mp3  20.0" "demo-output/Track02.mp3  15.0" "demo-output/Track03.mp3  25.0"; do
  grep -qF "$scratch/$line" "$scratch/out.txt" || fail "run.sh does not list $line"
done

shots=$scratch/demo/screenshots
metainfo=$build/share/metainfo/org.example.velunor.metainfo.xml
# Prints ImageMagick's value of fx expression $2 over the area $3 (WxH+X+Y)
# of picture $1, turned into shades of grey, or with $4 = colour into 1 for
# each pixel of a strong colour and 0 for any other (grey, white, black).
measure() {
  local channel=(-colorspace Gray)
  if [ "${4:-}" = colour ]; then
    channel=(-colorspace HSL -channel G -separate +channel -threshold 40%)
  fi
  convert "$1" -crop "$3" +repage "${channel[@]}" -format "%[fx:$2]" info:
}
# True when number $1 lies between $2 and $3.
between() {
  awk -v v="$1" -v low="$2" -v high="$3" 'BEGIN { exit !(v >= low && v <= high) }'
}

for shot in main-window folder-requester progress-window; do
  picture=$shots/$shot.png
  [ -f "$picture" ] || fail "run.sh left no $shot.png"
  size=$(identify -format '%wx%h' "$picture")
  declared=$(sed -n "s|.*width=\"\\([0-9]*\\)\" height=\"\\([0-9]*\\)\">.*/$shot.png<.*|\\1x\\2|p" "$metainfo")
  [ "$size" = "$declared" ] || fail "$shot.png is $size, the metainfo says ${declared:-nothing}"
done

# The frame the window manager drew: as wide on each side and at the bottom,
# the title bar on top. The main window's client area is 650 x 453.
width=$(identify -format '%w' "$shots/main-window.png")
height=$(identify -format '%h' "$shots/main-window.png")
border=$(((width - 650) / 2))
top=$((height - 453 - border))
[ "$top" -gt 10 ] || fail "the main window's picture has no title bar ($width x $height)"

# Each title bar carries its title: a band through the middle of the bar,
# between the window's icon and its buttons, is not one shade (as the bar
# alone, or a black picture, would be).
for shot in main-window folder-requester progress-window; do
  picture=$shots/$shot.png
  spread=$(measure "$picture" standard_deviation "$(($(identify -format '%w' "$picture") - 80))x6+20+$((top / 2 - 3))")
  between "$spread" 0.04 1 || fail "$shot.png shows no title in its title bar (spread $spread)"
done

# The main window: the first three rows of the track list selected (drawn
# in the selection's colour), the other two not.
for row in 0 1 2 3 4; do
  colour=$(measure "$shots/main-window.png" mean "150x1+$((border + 20))+$((top + 37 + row * 18))" colour)
  if [ "$row" -lt 3 ]; then
    between "$colour" 0.5 1 || fail "track row $row is not selected in main-window.png"
  else
    between "$colour" 0 0.1 || fail "track row $row is selected in main-window.png"
  fi
done

# The progress window's bar (200 x 20 at 30, 30 of its client area): a row
# through its middle is partly in the bar's colour, partly not.
filled=$(measure "$shots/progress-window.png" mean "196x1+$((border + 32))+$((top + 40))" colour)
between "$filled" 0.05 0.95 || fail "the bar in progress-window.png is not part-way (filled $filled)"
echo "demo ($mode): the progress bar is $filled filled; passed"
