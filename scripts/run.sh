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
# their durations and the screenshots it took. VELUNOR_BUILD_DIR names
# another build folder than build/.
#
# With --simulated-drive the demo disc is not an image drive but lies in a
# simulated CD drive /dev/sr0 (and /dev/sr1 is an empty one): the test
# library libvelunor-simdrive.so is preloaded into Velunor, so that it finds
# the drive through sysfs and reads it through libcdio's Linux driver and
# libcdio-paranoia, as on a machine with a real drive.
set -euo pipefail
caller=$(pwd)
cd "$(dirname "$0")/.."
root=$(pwd)
build=${VELUNOR_BUILD_DIR:-$root/build}
simulated=0
if [ "${1:-}" = --simulated-drive ]; then
  simulated=1
  shift
fi

# The walk-through itself, run by this script on the virtual display.
if [ "${1:-}" = --walk ]; then
  caller=$2
  # shellcheck source=velunor_walk.sh
  . "$root/scripts/velunor_walk.sh"
  shots=$build/demo/screenshots
  mkdir -p "$shots"
  cd "$caller"
  mkdir -p demo-output
  before=$(find demo-output -mindepth 1 -maxdepth 1 | wc -l)
  LD_PRELOAD=${VELUNOR_DEMO_PRELOAD:-${LD_PRELOAD:-}} "$build/program/velunor" &
  velunor=$!
  main=$(walk_wait_window "$walk_main_title")
  sleep 1
  walk_select_tracks "$main" 0 1 2
  walk_choose_format "$main" "MP3 - Mpeg Layer3" 192
  walk_screenshot "$main" "$shots/main-window.png" framed
  walk_press_start "$main"
  walk_give_folder ./demo-output "$walk_folder_title" "$shots/folder-requester.png"
  # A progress window may be gone before it is painted; the next track's
  # window gets another try.
  rm -f "$shots/progress-window.png"
  for ((i = 0; i < 3; i++)); do
    progress=$(walk_wait_window "$walk_progress_pattern" 10) || break
    sleep 0.3
    # The client area tells whether the window is painted yet; the shot
    # kept shows the title bar too.
    if walk_screenshot "$progress" "$shots/progress.png" 2>/dev/null &&
      [ "$(convert "$shots/progress.png" -format '%[fx:mean>0.05]' info:)" = 1 ] &&
      walk_screenshot "$progress" "$shots/progress-window.png" framed 2>/dev/null; then
      break
    fi
    walk_wait_no_window "$walk_progress_pattern" 30 2>/dev/null || true
  done
  rm -f "$shots/progress.png"
  # The run has ended once three more files are there and no progress
  # window is left.
  for ((i = 0; i < 1200; i++)); do
    if [ "$(find demo-output -mindepth 1 -maxdepth 1 | wc -l)" -ge $((before + 3)) ] &&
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

bash scripts/install-deps.sh

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUNOR_WERROR=ON
targets=(velunor velunor-disc-image)
if [ "$simulated" -eq 1 ]; then
  targets+=(velunor-simdrive)
fi
# The batch interpreter that the shell's open action runs, once it exists.
if cmake --build "$build" --target help | grep -q '\bvelunor-batch\b'; then
  targets+=(velunor-batch)
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# The demo disc: 20, 15, 25, 18 and 22 seconds, each track its own pitch.
# E: names a sheet that does not exist: a drive with no disc in it.
demo=$build/demo
mkdir -p "$demo"
"$build/tests/fixtures/velunor-disc-image" "$demo/demo.cue" --tracks 1500,1125,1875,1350,1650 --tone
rm -f "$demo/absent.cue"

if [ "$simulated" -eq 1 ]; then
  # Only Velunor and the programs it starts get the preload, not the
  # virtual display's own programs.
  export VELUNOR_DEMO_PRELOAD=$build/tests/simdrive/libvelunor-simdrive.so
  export VELUNOR_SIMULATED_DRIVES="sr0=$demo/demo.cue;sr1="
  unset VELUNOR_CD_IMAGES
  echo "run.sh: the demo disc is in the simulated drive /dev/sr0 (D:), /dev/sr1 (E:) is empty"
else
  export VELUNOR_CD_IMAGES=$demo/demo.cue:$demo/absent.cue
fi
# The demo disc is in no rip database and unknown to MusicBrainz: the
# look-ups go to 127.0.0.1, where nothing answers, unless you name the
# services yourself.
export VELUNOR_ACCURATERIP_URL=${VELUNOR_ACCURATERIP_URL:-http://127.0.0.1:9}
export VELUNOR_CTDB_URL=${VELUNOR_CTDB_URL:-http://127.0.0.1:9}
export VELUNOR_MUSICBRAINZ_URL=${VELUNOR_MUSICBRAINZ_URL:-http://127.0.0.1:9}
export VELUNOR_COVERART_URL=${VELUNOR_COVERART_URL:-http://127.0.0.1:9}
# The type name of the track entries comes from the MIME type the build
# registered in build/share.
export XDG_DATA_DIRS=$build/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display; walking through a rip on a virtual one"
  exec "$root/tests/app/run_under_xvfb.sh" bash "$root/scripts/run.sh" --walk "$caller"
fi
cd "$demo"
LD_PRELOAD=${VELUNOR_DEMO_PRELOAD:-${LD_PRELOAD:-}} exec "$build/program/velunor"
