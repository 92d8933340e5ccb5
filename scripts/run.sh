#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Installs what Velunor needs, builds it, writes a small demo disc (five
# short tracks of quiet tones) into build/demo and starts Velunor with that
# disc as drive D: and an empty drive E:.
#
# Without a display (neither DISPLAY nor WAYLAND_DISPLAY set) it starts
# Velunor on a virtual X display instead and works it as a person would:
# selects three tracks, chooses MP3 at 192 kbit/s, presses Start, gives
# ./demo-output (in the folder this command was run from) to the folder
# requester and waits for the run to end; then it lists the files made with
# their durations and the screenshots it took: the main window, the folder
# requester and the first track's progress window with its bar part-way.
#
# With --simulated-drive the demo disc is not an image drive but lies in a
# simulated CD drive /dev/sr0 (and /dev/sr1 is an empty one): the test
# library libvelunor-simdrive.so is preloaded into Velunor, so that it finds
# the drive through sysfs and reads it through libcdio's Linux driver and
# libcdio-paranoia, as on a machine with a real drive, at a real drive's
# speed.
#
# With --built it neither installs packages nor builds: the build folder is
# taken as it is (the test suite runs the demo so). VELUNOR_BUILD_DIR names
# another build folder than build/, VELUNOR_DEMO_DIR another folder for the
# demo disc and the screenshots than build/demo, VELUNOR_DEMO_SPEED another
# speed of the simulated drive than 8.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VELUNOR_BUILD_DIR:-$root/build}
demo=${VELUNOR_DEMO_DIR:-$build/demo}
simulated=0
built=0
while [ $# -gt 0 ]; do
  case $1 in
    --simulated-drive) simulated=1 ;;
    --built) built=1 ;;
    *) break ;;
  esac
  shift
done
# The demo disc: 20, 15, 25, 18 and 22 seconds, each track its own pitch.
demo_tracks=1500,1125,1875,1350,1650
# The simulated drive reads at 8 times audio speed, as a drive of today does
# near the disc's centre, where the first tracks lie; VELUNOR_DEMO_SPEED
# gives another.
demo_speed=${VELUNOR_DEMO_SPEED:-8}

# Holds the track extractor $1 (stopped with SIGSTOP) once its track.wav
# holds $2 bytes; meanwhile lets it run in slices of $3 seconds. An image is
# read in a blink, so its slices are a few milliseconds; a drive reads at
# its own speed. Fails when the extractor ends first (an ended one has no
# working directory left), or after a minute.
demo_hold_extractor() {
  local pid=$1 bytes=$2 slice=$3 size end=$((SECONDS + 60))
  while [ "$SECONDS" -lt "$end" ]; do
    kill -STOP "$pid" 2>/dev/null || return 1
    if ! readlink "/proc/$pid/cwd" >/dev/null 2>&1; then
      kill -CONT "$pid" 2>/dev/null
      return 1
    fi
    size=$(stat -c %s "/proc/$pid/cwd/track.wav" 2>/dev/null) || size=0
    [ "$size" -lt "$bytes" ] || return 0
    kill -CONT "$pid" 2>/dev/null || return 1
    sleep "$slice"
  done
  kill -CONT "$pid" 2>/dev/null
  return 1
}

# The walk-through itself, run by this script on the virtual display.
if [ "${1:-}" = --walk ]; then
  caller=$2
  # shellcheck source=velunor_walk.sh
  . "$root/scripts/velunor_walk.sh"
  shots=$demo/screenshots
  mkdir -p "$shots"
  rm -f "$shots"/*.png
  cd "$caller"
  mkdir -p demo-output
  before=$(find demo-output -mindepth 1 -maxdepth 1 ! -name 'Velunor*.log' | wc -l)
  LD_PRELOAD=${VELUNOR_DEMO_PRELOAD:-${LD_PRELOAD:-}} "$build/program/velunor" &
  velunor=$!
  main=$(walk_wait_window "$walk_main_title")
  sleep 1
  walk_select_tracks "$main" 0 1 2
  walk_choose_format "$main" "MP3 - Mpeg Layer3" 192
  walk_settled_screenshot "$main" "$shots/main-window.png" framed
  walk_press_start "$main"
  walk_give_folder ./demo-output "$walk_folder_title" "$shots/folder-requester.png"
  # The progress window of the first track whose extractor is caught in
  # time, held while half of its track is read: the bar (which the
  # extraction fills to about two thirds for MP3) is then about a third of
  # the way. Velunor's window stays live meanwhile, as while a drive
  # hesitates; after the picture the extractor goes on.
  slice=0.002
  if [ "$simulated" -eq 1 ]; then
    slice=0.05
  fi
  IFS=, read -ra sectors <<<"$demo_tracks"
  seen=" "
  for ((track = 0; track < 3; track++)); do
    extractor=
    for ((i = 0; i < 3000; i++)); do
      extractor=$(pgrep -P "$velunor" -x akrip32.exe | head -n 1) || true
      if [ -n "$extractor" ] && [[ $seen != *" $extractor "* ]]; then
        break
      fi
      extractor=
      sleep 0.01
    done
    [ -n "$extractor" ] || break
    seen+="$extractor "
    if demo_hold_extractor "$extractor" $((44 + sectors[track] * 2352 / 2)) "$slice"; then
      progress=$(walk_wait_window "$walk_progress_pattern" 60) || true
      # Velunor moves the bar at its next poll and paints it; the picture is
      # taken once it stays so.
      sleep 0.5
      if [ -n "$progress" ]; then
        walk_settled_screenshot "$progress" "$shots/progress-window.png" framed || true
      fi
      kill -CONT "$extractor" 2>/dev/null || true
      [ ! -e "$shots/progress-window.png" ] || break
    fi
  done
  # The run has ended once three more files are there and no progress
  # window is left.
  for ((i = 0; i < 1200; i++)); do
    if [ "$(find demo-output -mindepth 1 -maxdepth 1 ! -name 'Velunor*.log' | wc -l)" -ge $((before + 3)) ] &&
      walk_wait_no_window "$walk_progress_pattern" 1 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  main=$(walk_wait_window "$walk_main_title")
  walk_close_box "$main"
  wait "$velunor" || true

  echo "Files made in $caller/demo-output:"
  for file in demo-output/*; do
    case $file in
      */Velunor*.log) printf '  %s  (the run'"'"'s report)\n' "$caller/$file" ;;
      *)
        seconds=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$file")
        printf '  %s  %.2f s\n' "$caller/$file" "$seconds"
        ;;
    esac
  done
  echo "Screenshots:"
  for shot in main-window folder-requester progress-window; do
    if [ -e "$shots/$shot.png" ]; then
      echo "  $shots/$shot.png"
    fi
  done
  exit 0
fi

if [ "$built" -eq 0 ]; then
  bash scripts/install-deps.sh

  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUNOR_WERROR=ON
  targets=(velunor velunor-disc-image velunor-batch)
  if [ "$simulated" -eq 1 ]; then
    targets+=(velunor-simdrive)
  fi
  cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"
fi

# E: names a sheet that does not exist: a drive with no disc in it.
mkdir -p "$demo"
"$build/tests/fixtures/velunor-disc-image" "$demo/demo.cue" --tracks "$demo_tracks" --tone
rm -f "$demo/absent.cue"

if [ "$simulated" -eq 1 ]; then
  # Only Velunor and the programs it starts get the preload, not the
  # virtual display's own programs.
  export VELUNOR_DEMO_PRELOAD=$build/tests/simdrive/libvelunor-simdrive.so
  export VELUNOR_SIMULATED_DRIVES="sr0=$demo/demo.cue,speed=$demo_speed;sr1="
  unset VELUNOR_CD_IMAGES
  echo "run.sh: the demo disc is in the simulated drive /dev/sr0 (D:), reading at ${demo_speed}x; /dev/sr1 (E:) is empty"
else
  export VELUNOR_CD_IMAGES=$demo/demo.cue:$demo/absent.cue
fi
# The demo disc is in no rip database and unknown to MusicBrainz: the
# look-ups go to 127.0.0.1, where nothing answers, unless you name the
# services yourself.
export VELUNOR_ACCURATERIP_URL=${VELUNOR_ACCURATERIP_URL:-http://127.0.0.1:9}
export VELUNOR_CTDB_URL=${VELUNOR_CTDB_URL:-http://127.0.0.1:9}
export VELUNOR_CTDB_PARITY_URL=${VELUNOR_CTDB_PARITY_URL:-http://127.0.0.1:9}
export VELUNOR_MUSICBRAINZ_URL=${VELUNOR_MUSICBRAINZ_URL:-http://127.0.0.1:9}
export VELUNOR_COVERART_URL=${VELUNOR_COVERART_URL:-http://127.0.0.1:9}
# The type name of the track entries comes from the MIME type the build
# registered in build/share.
export XDG_DATA_DIRS=$build/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; walking through a rip on a virtual one"
  export VELUNOR_BUILD_DIR=$build VELUNOR_DEMO_DIR=$demo
  walk=(--walk "$caller")
  if [ "$simulated" -eq 1 ]; then
    walk=(--simulated-drive "${walk[@]}")
  fi
  exec "$root/tests/app/run_under_xvfb.sh" bash "$root/scripts/run.sh" "${walk[@]}"
fi
cd "$demo"
LD_PRELOAD=${VELUNOR_DEMO_PRELOAD:-${LD_PRELOAD:-}} exec "$build/program/velunor"
