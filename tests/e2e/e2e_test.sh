#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# End-to-end cases of the real velunor program on a real X display with a
# window manager: input only through xdotool, close boxes only through
# wmctrl. Run inside tests/app/run_under_xvfb.sh as
#   e2e_test.sh CASE VELUNOR DISC_IMAGE_TOOL
# where CASE is formats, german, english, refresh, cancel, unit, drive, tags,
# flac_opus or hidpi (which wants a screen of 2600x1900, VELUNOR_XVFB_SCREEN).
set -euo pipefail

case_name=$1
velunor=$2
disc_image=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/velunor_walk.sh
. "$here/../../scripts/velunor_walk.sh"

walk_begin

# Starts velunor with the sheets $@ as drives D:, E:, ... and sets main to
# its main window. WorkDir lands in $scratch/tmp, where the helpers below
# find its child processes.
start_velunor() {
  walk_start_velunor VELUNOR_CD_IMAGES="$(IFS=:; echo "$*")"
}

# The id of the process named $1 that runs in velunor's WorkDir, or nothing.
work_process() {
  local pid cwd
  for pid in $(pgrep -x "$1"); do
    cwd=$(readlink "/proc/$pid/cwd" 2>/dev/null) || continue
    case $cwd in
      "$scratch"/tmp/velunor-*) echo "$pid"; return 0 ;;
    esac
  done
}

# Waits for process $1 in WorkDir (and, when given, for file $2 to exist)
# and stops it with SIGSTOP, so that what it works on stays on screen.
# Prints its id.
stop_work_process() {
  local pid tries=0
  # Generous: on a loaded machine the extraction before it takes a while.
  while [ "$tries" -lt 2400 ]; do
    pid=$(work_process "$1")
    if [ -n "$pid" ] && { [ -z "${2:-}" ] || [ -e "$2" ]; }; then
      kill -STOP "$pid"
      echo "$pid"
      return 0
    fi
    sleep 0.05
    tries=$((tries + 1))
  done
  fail "no $1 in WorkDir"
}

# The root mean square difference of images $1 and $2 of one size, from 0
# (the same) to 1.
rmse() {
  { compare -metric RMSE "$1" "$2" null: 2>&1 || true; } | sed 's/.*(\(.*\))/\1/'
}

case $case_name in
formats)
  # Every format on its own rip, each of a track of its own length; the
  # encoders' frames may add or drop a few hundredths of a second.
  "$disc_image" "$scratch/discs/disc.cue" --tracks 150,225,300,188 --tone >/dev/null
  start_velunor "$scratch/discs/disc.cue"
  walk_rip "AAC - Advanced Audio Coding" "$scratch/aac" 0
  walk_wait_for_files "$scratch/aac" Track01.aac
  walk_rip "MP3 - Mpeg Layer3" "$scratch/mp3" 1
  walk_wait_for_files "$scratch/mp3" Track02.mp3
  walk_rip "MPC - Musepack" "$scratch/mpc" 2
  walk_wait_for_files "$scratch/mpc" Track03.mpc
  walk_rip "WAV - Wave" "$scratch/wav" 3
  walk_wait_for_files "$scratch/wav" Track04.wav
  walk_stop_velunor
  walk_expect_seconds "$scratch/aac/Track01.aac" 2.0 0.1
  walk_expect_seconds "$scratch/mp3/Track02.mp3" 3.0 0.1
  walk_expect_seconds "$scratch/mpc/Track03.mpc" 4.0 0.1
  walk_expect_seconds "$scratch/wav/Track04.wav" 2.507 0.001
  ;;

german | english)
  if [ "$case_name" = german ]; then
    walk_language=de_DE.UTF-8
    progress_title='Extrahiere...Track02.cda > MP3'
    settings_title='Einstellungen'
  else
    walk_language=C.UTF-8
    progress_title='Extracting...Track02.cda > MP3'
    settings_title='Settings'
  fi
  # The second track is long enough for its encoder to be caught at work.
  "$disc_image" "$scratch/discs/disc.cue" --tracks 100,4500 --tone >/dev/null
  start_velunor "$scratch/discs/disc.cue"
  titles=$(walk_window_titles)
  walk_press_settings "$main"
  settings=$(walk_wait_window "^$settings_title\$") || fail "no Settings dialog titled $settings_title"
  walk_close_box "$settings"
  walk_wait_no_window "^$settings_title\$" 10 || fail "Settings dialog stays"

  walk_rip "MP3 - Mpeg Layer3" "$scratch/out" 1
  # The encoder held still keeps the progress window on screen.
  encoder=$(stop_work_process lame.exe)
  progress=$(walk_wait_window "$walk_progress_pattern") || fail "no progress window"
  titles+=$'\n'$(walk_window_titles)
  kill -CONT "$encoder"
  walk_wait_for_files "$scratch/out" Track02.mp3
  walk_stop_velunor
  grep -qxF "$progress_title" <<<"$titles" || fail "no window titled '$progress_title' among: $titles"
  if [ "$case_name" = english ]; then
    for german in Extrahiere Einstellungen Fortschritt Laufwerk 'Wählen' Fehler Verzeichnis; do
      if grep -qF "$german" <<<"$titles"; then
        fail "German text '$german' in an English window title: $titles"
      fi
    done
  fi
  ;;

refresh)
  # The track list's area of the main window: the no-disc picture shows
  # there while the drive is empty.
  list_area() {
    xdotool mousemove 1000 700
    sleep 1
    walk_find_main
    walk_settled_screenshot "$main" "$scratch/$1.png" || fail "the main window does not settle"
    convert "$scratch/$1.png" -crop 630x400+10+10 +repage rgb:- | md5sum | cut -d' ' -f1
  }
  sheet=$scratch/discs/disc.cue
  start_velunor "$sheet"
  empty=$(list_area empty)
  "$disc_image" "$sheet" --tracks 100,100,100 >/dev/null
  walk_find_main
  main=$(walk_refresh "$main") || fail "Refresh with the disc in"
  with_disc=$(list_area with_disc)
  rm -f "$scratch"/discs/*
  main=$(walk_refresh "$main") || fail "Refresh with the disc gone"
  emptied=$(list_area emptied)
  walk_stop_velunor
  # The same empty drive in German shows the German picture.
  walk_language=de_DE.UTF-8
  start_velunor "$sheet"
  german_empty=$(list_area german_empty)
  walk_stop_velunor
  [ "$german_empty" != "$empty" ] || fail "the German no-disc picture is the English one"
  [ "$empty" != "$with_disc" ] || fail "the track list looks like the empty drive's picture"
  [ "$empty" = "$emptied" ] || fail "after the disc went, the picture did not come back"
  # The list of three short tracks is mostly white paper.
  whiteness=$(convert "$scratch/with_disc.png" -crop 630x400+10+10 +repage -colorspace Gray -format '%[fx:mean]' info:)
  awk -v w="$whiteness" 'BEGIN { exit !(w > 0.8) }' || fail "the track list is not white (mean $whiteness)"
  ;;

cancel)
  # A minute-long second track: its encoder is held still, then the
  # progress window's close box ends the run.
  "$disc_image" "$scratch/discs/disc.cue" --tracks 150,4500,150 --tone >/dev/null
  start_velunor "$scratch/discs/disc.cue"
  walk_rip "MP3 - Mpeg Layer3" "$scratch/out" 0 1 2
  encoder=$(stop_work_process lame.exe "$scratch/out/Track01.mp3")
  progress=$(walk_wait_window "$walk_progress_pattern") || fail "no progress window"
  title=$(xdotool getwindowname "$progress")
  [ "$title" = 'Extracting...Track02.cda > MP3' ] || fail "progress window titled '$title'"
  walk_close_box "$progress"
  walk_wait_no_window "$walk_progress_pattern" 60 || fail "the progress window stays"
  main=$(walk_wait_window "$walk_main_title") || fail "the main window is not rebuilt"
  [ "$(walk_names_in "$scratch/out")" = Track01.mp3 ] || fail "out holds: $(ls "$scratch/out")"
  # A cancelled run that gave a file leaves its report beside it.
  grep -q '^Track 01$' "$scratch/out/Velunor.log" || fail "no report of the cancelled run"
  # The killed encoder is gone once its parent has reaped it, a moment later.
  encoder_gone() { ! kill -0 "$encoder" 2>/dev/null; }
  walk_wait_until 30 encoder_gone || fail "the encoder still runs"
  for work in "$scratch"/tmp/velunor-*; do
    for partial in track.wav track.mp3; do
      [ ! -e "$work/$partial" ] || fail "$partial left in WorkDir"
    done
  done
  walk_stop_velunor
  ;;

unit)
  # Two image drives with discs of different lengths; unit 1 for D: makes
  # D: read the second.
  "$disc_image" "$scratch/discs/first.cue" --tracks 100 >/dev/null
  "$disc_image" "$scratch/discs/second.cue" --tracks 150 >/dev/null
  start_velunor "$scratch/discs/first.cue" "$scratch/discs/second.cue"
  walk_find_main
  walk_choose_unit "$main" 1 Settings 2 || fail "Settings dialog"
  walk_rip "WAV - Wave" "$scratch/out" 0
  walk_wait_for_files "$scratch/out" Track01.wav
  walk_stop_velunor
  size=$(stat -c %s "$scratch/out/Track01.wav")
  [ "$size" -eq $((44 + 150 * 2352)) ] || fail "Track01.wav has $size bytes, not the second disc's"
  ;;

drive)
  # Two image drives; E: is chosen in the drive box with the mouse and
  # listed with Refresh, and its first track ripped. The discs differ in
  # length, so the file tells which drive it came from.
  "$disc_image" "$scratch/discs/first.cue" --tracks 100,100 --tone >/dev/null
  "$disc_image" "$scratch/discs/second.cue" --tracks 150 --tone >/dev/null
  start_velunor "$scratch/discs/first.cue" "$scratch/discs/second.cue"
  walk_choose_drive "$main" E 2 || fail "choosing E: in the drive box"
  walk_refresh "$main" >/dev/null || fail "Refresh on E:"
  walk_rip "WAV - Wave" "$scratch/out" 0
  walk_wait_for_files "$scratch/out" Track01.wav
  walk_stop_velunor
  # The file is a 44-byte header and the drive's sectors as they are.
  walk_expect_sectors "$scratch/out/Track01.wav" "$scratch/discs/second.bin" 150 0
  ;;

tags)
  # A disc whose cue sheet (Latin-1) carries CD-Text with umlauts and shell
  # characters, ISRCs and a catalogue number: an MP3, a Musepack and an AAC
  # file ripped through the windows carry the sheet's words as ffprobe reads
  # them, and the track's number with the disc's count.
  album='Grüße & Lieder % 100 ^ > | !'
  performer='Die Ärzte'
  "$disc_image" "$scratch/discs/disc.cue" --tracks 150,150,150 --tone \
    --title "$album" --performer "$performer" --catalog 4006381333931 \
    --track-title "1:Früh > spät | \$(id)" --track-title '2:Ça & là' \
    --track-title '3:Öl; 50 % ^ !' --track-performer '3:Jürgen & Co' \
    --isrc 1:DEA112600001 --isrc 2:DEA112600002 --isrc 3:DEA112600003 >/dev/null
  start_velunor "$scratch/discs/disc.cue"
  walk_rip "MP3 - Mpeg Layer3" "$scratch/mp3" 0
  walk_wait_for_files "$scratch/mp3" Track01.mp3
  walk_rip "MPC - Musepack" "$scratch/mpc" 1
  walk_wait_for_files "$scratch/mpc" Track02.mpc
  walk_rip "AAC - Advanced Audio Coding" "$scratch/aac" 2
  walk_wait_for_files "$scratch/aac" Track03.aac
  walk_stop_velunor
  # FILE TRACK TITLE PERFORMER ISRC: what ffprobe must read, letter case of
  # the keys aside (ID3 calls the ISRC TSRC).
  expect_tags() {
    ffprobe -v error -show_entries format_tags -of json "$1" |
      python3 -c '
import json, sys
file, track, title, performer, isrc, album = sys.argv[1:]
tags = {k.lower(): v for k, v in json.load(sys.stdin)["format"].get("tags", {}).items()}
want = {"track": track, "album": album, "title": title, "artist": performer,
        "isrc" if "isrc" in tags else "tsrc": isrc}
wrong = {k: (tags.get(k), v) for k, v in want.items() if tags.get(k) != v}
if wrong:
    sys.exit(f"{file}: (read, wanted) {wrong}; all tags {tags}")
print(f"{file}: {want}")
' "$@" "$album" || fail "the tags of $1"
  }
  # shellcheck disable=SC2016 # the title holds "$(id)" as it stands
  expect_tags "$scratch/mp3/Track01.mp3" 1/3 'Früh > spät | $(id)' "$performer" DEA112600001
  expect_tags "$scratch/mpc/Track02.mpc" 2/3 'Ça & là' "$performer" DEA112600002
  expect_tags "$scratch/aac/Track03.aac" 3/3 'Öl; 50 % ^ !' 'Jürgen & Co' DEA112600003
  ;;

flac_opus)
  # Three tracks of a disc with CD-Text, chosen by mouse and ripped to FLAC,
  # then to Opus at 128 kbit/s: the FLAC files decode to the image's own
  # sectors, the Opus files to the tracks' lengths at about the rate
  # chosen, and both carry the tracks' tags as Vorbis comments.
  album='Grüße & Lieder % 100 ^ > | !'
  performer='Die Ärzte'
  "$disc_image" "$scratch/discs/disc.cue" --tracks 150,225,300 --tone \
    --title "$album" --performer "$performer" \
    --track-title "1:Früh > spät | \$(id)" --track-title '2:Ça & là' \
    --track-title '3:Öl; 50 % ^ !' --track-performer '3:Jürgen & Co' \
    --isrc 1:DEA112600001 --isrc 2:DEA112600002 --isrc 3:DEA112600003 >/dev/null
  start_velunor "$scratch/discs/disc.cue"
  walk_rip "FLAC - Free Lossless Audio Codec" "$scratch/flac" 0 1 2
  walk_wait_for_files "$scratch/flac" Track01.flac Track02.flac Track03.flac
  walk_find_main
  walk_choose_format "$main" "OPUS - Opus Audio Codec" 128 || fail "choosing Opus at 128"
  walk_rip "OPUS - Opus Audio Codec" "$scratch/opus" 0 1 2
  walk_wait_for_files "$scratch/opus" Track01.opus Track02.opus Track03.opus
  walk_stop_velunor
  # FILE TRACK TITLE PERFORMER ISRC: the Vorbis comment mutagen must read.
  expect_vorbis() {
    /usr/bin/python3 -c '
import sys, mutagen
file, track, title, performer, isrc, album = sys.argv[1:]
tags = {k.upper(): "; ".join(v) for k, v in mutagen.File(file).tags.as_dict().items()}
want = {"TRACKNUMBER": track, "TRACKTOTAL": "3", "TOTALTRACKS": "3", "ALBUM": album,
        "ALBUMARTIST": "Die Ärzte", "TITLE": title, "ARTIST": performer, "ISRC": isrc}
wrong = {k: (tags.get(k), v) for k, v in want.items() if tags.get(k) != v}
if wrong:
    sys.exit(f"{file}: (read, wanted) {wrong}; all tags {tags}")
print(f"{file}: {want}")
' "$@" "$album" || fail "the tags of $1"
  }
  starts=(0 150 375)
  lengths=(150 225 300)
  # shellcheck disable=SC2016 # the title holds "$(id)" as it stands
  titles=('Früh > spät | $(id)' 'Ça & là' 'Öl; 50 % ^ !')
  performers=("$performer" "$performer" 'Jürgen & Co')
  for i in 0 1 2; do
    n=$((i + 1))
    flac_file=$scratch/flac/Track0$n.flac
    cmp <(flac --silent --decode --stdout --force-raw-format --endian=little --sign=signed "$flac_file") \
      <(dd if="$scratch/discs/disc.bin" bs=2352 skip="${starts[$i]}" count="${lengths[$i]}" status=none) ||
      fail "$flac_file does not decode to the image's sectors"
    echo "$flac_file: the image's sectors ${starts[$i]} to $((starts[i] + lengths[i] - 1))"
    expect_vorbis "$flac_file" "$n" "${titles[$i]}" "${performers[$i]}" "DEA11260000$n"
    opus_file=$scratch/opus/Track0$n.opus
    seconds=$(awk -v s="${lengths[$i]}" 'BEGIN { printf "%.3f", s / 75 }')
    walk_expect_seconds "$opus_file" "$seconds" 0.001
    kbits=$(awk -v b="$(stat -c %s "$opus_file")" -v s="$seconds" 'BEGIN { printf "%.1f", b * 8 / s / 1000 }')
    awk -v k="$kbits" 'BEGIN { exit !(k >= 108.8 && k <= 147.2) }' ||
      fail "$opus_file has $kbits kbit/s, not about 128"
    echo "$opus_file: $kbits kbit/s"
    expect_vorbis "$opus_file" "$n" "${titles[$i]}" "${performers[$i]}" "DEA11260000$n"
  done
  ;;

hidpi)
  # The same windows at QT_SCALE_FACTOR=2, on a screen big enough: twice
  # the size, laid out as at 1x (the 2x shot shrunk to half looks like the
  # 1x shot), the no-disc picture no blurrier than the 1x picture blown up
  # twice, and a rip through them works.
  "$disc_image" "$scratch/discs/disc.cue" --tracks 150,150,150 --tone >/dev/null
  shoot() { # scale name: the main window's client area, then E:'s picture
    walk_find_main
    walk_settled_screenshot "$main" "$scratch/main$1.png" || fail "the main window does not settle"
    walk_choose_drive "$main" E 2 || fail "choosing E: at scale $1"
    main=$(walk_refresh "$main") || fail "Refresh on E: at scale $1"
    xdotool mousemove 0 0
    sleep 1
    walk_settled_screenshot "$main" "$scratch/nodisc$1.png" || fail "the main window does not settle"
  }
  start_velunor "$scratch/discs/disc.cue" "$scratch/discs/empty.cue"
  shoot 1
  walk_stop_velunor
  export QT_SCALE_FACTOR=2
  walk_scale=2
  start_velunor "$scratch/discs/disc.cue" "$scratch/discs/empty.cue"
  eval "$(xdotool getwindowgeometry --shell "$main")"
  [ "$WIDTH x $HEIGHT" = "1300 x 906" ] || fail "the main window is $WIDTH x $HEIGHT at 2x"
  walk_rip "WAV - Wave" "$scratch/out" 1
  walk_wait_for_files "$scratch/out" Track02.wav
  shoot 2
  walk_stop_velunor
  unset QT_SCALE_FACTOR
  walk_expect_sectors "$scratch/out/Track02.wav" "$scratch/discs/disc.bin" 150 150
  convert "$scratch/main2.png" -resize 50% "$scratch/main2-half.png"
  layout=$(rmse "$scratch/main1.png" "$scratch/main2-half.png")
  convert "$scratch/nodisc1.png" -crop 630x400+10+10 +repage -filter Triangle -resize 200% "$scratch/picture1-blown.png"
  convert "$scratch/nodisc2.png" -crop 1260x800+20+20 +repage "$scratch/picture2.png"
  picture=$(rmse "$scratch/picture1-blown.png" "$scratch/picture2.png")
  echo "layout RMSE $layout, picture RMSE $picture"
  # Fonts hinted at another size differ a little (about 0.035); a layout
  # moved by four pixels gives 0.09. The picture is Qt's smooth 2x scale of
  # the 1x one (0); blurred by one pixel more it would give 0.013.
  awk -v v="$layout" 'BEGIN { exit !(v < 0.06) }' || fail "the 2x layout differs from the 1x one (RMSE $layout)"
  awk -v v="$picture" 'BEGIN { exit !(v < 0.005) }' || fail "the 2x no-disc picture is blurred (RMSE $picture)"
  if [ -n "${VELUNOR_HIDPI_SHOTS:-}" ]; then
    cp "$scratch"/main1.png "$scratch"/main2.png "$scratch"/nodisc1.png "$scratch"/nodisc2.png "$VELUNOR_HIDPI_SHOTS"/
  fi
  ;;

*)
  fail "unknown case $case_name"
  ;;
esac
echo "$case_name: passed"
