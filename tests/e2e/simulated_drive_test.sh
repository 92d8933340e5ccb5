#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# The real velunor program on simulated CD drives (libvelunor-simdrive.so
# preloaded into it and every program it starts), on a real X display with
# a window manager: input only through xdotool, close boxes only through
# wmctrl. Run inside tests/app/run_under_xvfb.sh as
#   simulated_drive_test.sh CASE VELUNOR DISC_IMAGE_TOOL SIMDRIVE_LIBRARY
# where CASE is rip, mixed, watch, no_disc or open. With
# SIMULATED_DRIVE_TEST_KEEP naming a folder, the screenshots taken go there.
set -euo pipefail

case_name=$1
velunor=$2
disc_image=$3
simdrive=$4
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/velunor_walk.sh
. "$here/../../scripts/velunor_walk.sh"

walk_begin
mkdir "$scratch/bin"
walk_case_cleanup() {
  if [ -n "${SIMULATED_DRIVE_TEST_KEEP:-}" ]; then cp "$scratch"/*.png "$SIMULATED_DRIVE_TEST_KEEP"/ 2>/dev/null || true; fi
}
walk_velunor_stderr=$scratch/stderr
unset VELUNOR_SIMULATED_DRIVES_STATE VELUNOR_CD_IMAGES

# Starts velunor with the simulated drives $1 (VELUNOR_SIMULATED_DRIVES) and
# no disc images, and sets main to its main window. Its standard error goes
# to $scratch/stderr.
start_velunor() {
  walk_start_velunor PATH="$scratch/bin:$PATH" LD_PRELOAD="$simdrive" VELUNOR_SIMULATED_DRIVES="$1"
}

# Rips rows $3... of the disc on show in format $1 into folder $2 and waits
# until the folder holds one file per row and no progress window is left.
rip() {
  local folder=$2
  walk_rip "$@"
  shift 2
  walk_wait_until 120 holds_at_least "$folder" "$#" ||
    fail "$folder holds [$(walk_names_in "$folder" | tr '\n' ' ')] after the rip of rows $*"
}

# True when folder $1 holds $2 files or more and no progress window is left.
holds_at_least() {
  [ "$(find "$1" -mindepth 1 -maxdepth 1 | wc -l)" -ge "$2" ] && walk_no_progress_window
}

# A fingerprint of the track list's area of the main window, where the
# no-disc picture shows while the drive holds no audio CD: its names and
# types, not the dates, which a real drive's entries take from the clock.
# It is taken once two looks a moment apart agree, so that a list still
# being painted is not taken for the finished one. The screenshot stays in
# $scratch/$1.png.
list_area() {
  xdotool mousemove 1000 700
  walk_find_main
  walk_settled_screenshot "$main" "$scratch/$1.png" || fail "the list area of $1 does not settle"
  convert "$scratch/$1.png" -crop 350x400+10+10 +repage rgb:- | md5sum | cut -d' ' -f1
}

# One look at the main window, into $scratch/$1.png.
glance() {
  xdotool mousemove 1000 700
  walk_find_main
  walk_screenshot "$main" "$scratch/$1.png"
}

# How white the band of the track list's first three rows is in screenshot
# $scratch/$1.png: 1 with no rows, clearly less with their names in it.
rows_whiteness() {
  convert "$scratch/$1.png" -crop "600x54+20+$((walk_first_row_y - 9))" +repage -colorspace Gray \
    -format '%[fx:mean]' info:
}

# Waits up to $2 seconds, pressing nothing, until the rows band is empty
# (with $1 = empty) or holds rows (rows); prints the seconds taken.
wait_for_rows() {
  local want=$1 seconds=$2 start whiteness
  start=$(date +%s.%N)
  while :; do
    glance polled
    whiteness=$(rows_whiteness polled)
    if awk -v w="$whiteness" -v want="$want" 'BEGIN { exit !(want == "empty" ? w > 0.995 : w < 0.99) }'; then
      awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f\n", e - s }'
      return 0
    fi
    if awk -v s="$start" -v e="$(date +%s.%N)" -v limit="$seconds" 'BEGIN { exit !(e - s > limit) }'; then
      return 1
    fi
    sleep 0.2
  done
}

# The fingerprint of the no-disc picture: velunor with one empty drive.
empty_picture() {
  start_velunor "sr0="
  list_area empty
  walk_stop_velunor
}

case $case_name in
rip)
  # Displaced reads on the drive (jitter) must not reach the files: every
  # track byte-identical to the image, then each compressed format on a
  # track of its own length. The disc holds the sector pattern, not tones:
  # on a pure quiet sine paranoia's overlap matching can take a displaced
  # read for a good one (cd-paranoia as much as our extractor).
  "$disc_image" "$scratch/discs/disc.cue" --tracks 150,225,300,188 >/dev/null
  start_velunor "sr0=$scratch/discs/disc.cue,jitter=7:5;sr1="
  rip "WAV - Wave" "$scratch/wav" 0 1 2 3
  rip "AAC - Advanced Audio Coding" "$scratch/aac" 0
  rip "MP3 - Mpeg Layer3" "$scratch/mp3" 1
  rip "MPC - Musepack" "$scratch/mpc" 2
  walk_stop_velunor
  bin=$scratch/discs/disc.bin
  walk_expect_sectors "$scratch/wav/Track01.wav" "$bin" 150 0
  walk_expect_sectors "$scratch/wav/Track02.wav" "$bin" 225 150
  walk_expect_sectors "$scratch/wav/Track03.wav" "$bin" 300 375
  walk_expect_sectors "$scratch/wav/Track04.wav" "$bin" 188 675
  walk_expect_seconds "$scratch/aac/Track01.aac" 2.0 0.1
  walk_expect_seconds "$scratch/mp3/Track02.mp3" 3.0 0.1
  walk_expect_seconds "$scratch/mpc/Track03.mpc" 4.0 0.1
  # The disc has no CD-Text, ISRCs or catalogue number: each compressed
  # file carries its number with the disc's count and the disc ID, and
  # nothing else (no "Unknown Artist").
  for file in aac/Track01.aac:1 mp3/Track02.mp3:2 mpc/Track03.mpc:3; do
    ffprobe -v error -show_entries format_tags -of json "$scratch/${file%:*}" |
      python3 -c '
import base64, hashlib, json, sys
track = sys.argv[1]
# The MusicBrainz disc ID of the table of contents, computed here from the
# published algorithm: tracks of 150, 225, 300 and 188 sectors from sector
# 0, offsets counted from the lead-in (150 frames before sector 0).
offsets = [150, 300, 525, 825]
lead_out = 150 + 150 + 225 + 300 + 188
text = "%02X%02X%08X" % (1, len(offsets), lead_out)
text += "".join("%08X" % o for o in offsets + [0] * (99 - len(offsets)))
disc_id = base64.b64encode(hashlib.sha1(text.encode()).digest()).decode()
disc_id = disc_id.replace("+", ".").replace("/", "_").replace("=", "-")
tags = {k.lower(): v for k, v in json.load(sys.stdin)["format"].get("tags", {}).items()}
id_key = "musicbrainz_discid" if "musicbrainz_discid" in tags else "musicbrainz disc id"
want = {"track": track + "/4", id_key: disc_id}
if tags != want:
    sys.exit(f"read {tags}, wanted {want}")
print(f"track {track}: {tags}")
' "${file#*:}" || fail "the tags of ${file%:*}"
  done
  ;;

mixed)
  # A disc whose first track holds data lists Track02.cda first; that row
  # rips track 2.
  "$disc_image" "$scratch/discs/mixed.cue" --data first --data-sectors 300 --tracks 150,225 --tone >/dev/null
  start_velunor "sr0=$scratch/discs/mixed.cue"
  rip "WAV - Wave" "$scratch/wav" 0 1
  walk_stop_velunor
  made=$(walk_names_in "$scratch/wav" | tr '\n' ' ')
  [ "$made" = "Track02.wav Track03.wav " ] || fail "the mixed-mode rip made: $made"
  walk_expect_sectors "$scratch/wav/Track02.wav" "$scratch/discs/mixed.bin" 150 300
  walk_expect_sectors "$scratch/wav/Track03.wav" "$scratch/discs/mixed.bin" 225 450
  ;;

watch)
  # The disc leaves 12 s after velunor first opened the drive and comes back
  # 6 s later: the watch notices both and the list empties and fills again
  # without Refresh. (The window is built, not updated: the no-disc picture
  # is only shown, or taken away, by a rebuild such as Refresh.) The 12 s
  # leave a sanitizer build on a busy machine the time to start and show
  # the list.
  "$disc_image" "$scratch/discs/disc.cue" --tracks 100,100,100 >/dev/null
  start_velunor "sr0=$scratch/discs/disc.cue,eject=12000,insert=18000"
  wait_for_rows rows 12 >/dev/null || fail "no rows listed at start"
  with_disc=$(list_area with_disc)
  took=$(wait_for_rows empty 30) || fail "the eject was not noticed"
  echo "the list emptied ${took}s after the tracks were seen"
  took=$(wait_for_rows rows 30) || fail "the disc's return was not noticed"
  echo "the tracks are listed again ${took}s after the list emptied"
  [ "$(list_area returned)" = "$with_disc" ] || fail "the list after the return differs from the first"
  walk_stop_velunor

  # A disc that arrives in a drive that was empty at start: Refresh shows it.
  # The window shows what the start found until it is built anew, so the
  # first look holds however late it comes; the wait is at least the 2 s.
  empty=$(empty_picture)
  start_velunor "sr0=$scratch/discs/disc.cue,insert=2000"
  [ "$(list_area before_insert)" = "$empty" ] || fail "the drive shows a disc before it arrived"
  sleep 3
  walk_find_main
  main=$(walk_refresh "$main") || fail "Refresh after the insert"
  [ "$(list_area after_insert)" = "$with_disc" ] || fail "Refresh does not show the disc that arrived"
  walk_stop_velunor
  ;;

no_disc)
  # An empty drive, a data-only disc and a drive the user may not open all
  # show the no-disc picture; only the refused open is told, once, on
  # standard error.
  empty=$(empty_picture)
  [ ! -s "$scratch/stderr" ] || fail "an empty drive wrote to standard error"
  printf 'FILE "data.bin" BINARY\n  TRACK 01 MODE1/2352\n    INDEX 01 00:00:00\n' >"$scratch/discs/data.cue"
  head -c $((300 * 2352)) /dev/zero >"$scratch/discs/data.bin"
  start_velunor "sr0=$scratch/discs/data.cue"
  [ "$(list_area data)" = "$empty" ] || fail "a data-only disc does not show the no-disc picture"
  walk_stop_velunor

  "$disc_image" "$scratch/discs/disc.cue" --tracks 100,100 >/dev/null
  start_velunor "sr0=$scratch/discs/disc.cue,denied"
  [ "$(list_area denied)" = "$empty" ] || fail "a refused drive does not show the no-disc picture"
  # Refresh opens the drive again; the reason is still told only once.
  walk_refresh "$main" >/dev/null || fail "Refresh on the refused drive"
  walk_stop_velunor
  lines=$(grep -c . "$scratch/stderr" || true)
  [ "$lines" -eq 1 ] || fail "standard error holds $lines lines, not one"
  grep -q '/dev/sr0.*Permission denied' "$scratch/stderr" || fail "standard error names no device and reason"
  echo "told: $(cat "$scratch/stderr")"
  ;;

open)
  # A double-click on a track entry of a real drive hands its CD location to
  # the desktop's opener (here a stand-in that writes down what it got).
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >>"%s"\n' "$scratch/opened" >"$scratch/bin/xdg-open"
  chmod +x "$scratch/bin/xdg-open"
  "$disc_image" "$scratch/discs/disc.cue" --tracks 100,100,100 >/dev/null
  start_velunor "sr0=$scratch/discs/disc.cue"
  y=$((walk_first_row_y + walk_row_height))
  xdotool mousemove --window "$main" "$walk_first_row_x" "$y" click --repeat 2 --delay 80 1
  for ((i = 0; i < 100; i++)); do
    [ ! -s "$scratch/opened" ] || break
    sleep 0.1
  done
  walk_stop_velunor
  [ -s "$scratch/opened" ] || fail "the opener was not run"
  [ "$(cat "$scratch/opened")" = "cdda://sr0/Track%202.wav" ] ||
    fail "the opener got: $(cat "$scratch/opened")"
  echo "opened: $(cat "$scratch/opened")"
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "$case_name: passed"
