#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A rip through the real windows from a simulated drive that spins up for
# 7 s and reads one chunk of 26 sectors 0.4 s a sector: the file does not
# grow for many seconds, yet the track comes out whole and byte-exact. Run
# inside tests/app/run_under_xvfb.sh as
#   slow_drive_test.sh VELUNOR DISC_IMAGE_TOOL SIMDRIVE_LIBRARY
set -euo pipefail

velunor=$1
disc_image=$2
simdrive=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/velunor_walk.sh
. "$here/../../scripts/velunor_walk.sh"

scratch=$(mktemp -d)
velunor_pid=
cleanup() {
  if [ -n "$velunor_pid" ] && kill -0 "$velunor_pid" 2>/dev/null; then
    kill -KILL "$velunor_pid" 2>/dev/null || true
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/discs" "$scratch/out"
mkdir -m 700 "$scratch/run"

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

# Track 2 starts at sector 100; its second chunk is sectors 126-151.
"$disc_image" "$scratch/discs/disc.cue" --tracks 100,160 --tone >/dev/null
(cd "$scratch" && HOME=$scratch/home TMPDIR=$scratch/tmp XDG_RUNTIME_DIR=$scratch/run \
   LANG=C.UTF-8 LD_PRELOAD=$simdrive \
   VELUNOR_SIMULATED_DRIVES="sr0=$scratch/discs/disc.cue,spinup=7000,slow=126-151:400" \
   exec "$velunor") &
velunor_pid=$!
main=$(walk_wait_window "$walk_main_title") || fail "no main window"
sleep 0.5

started=$(date +%s)
walk_select_tracks "$main" 1
walk_choose_format "$main" "WAV - Wave"
walk_press_start "$main"
walk_give_folder "$scratch/out" 'Find Directory|Verzeichnis' || fail "folder requester"

# The run ends with a new main window; the progress window is gone by then.
tries=0
while [ "$tries" -lt 1200 ]; do
  if [ -e "$scratch/out/Track02.wav" ] &&
     [ -z "$(xdotool search --onlyvisible --name '^Extracting' 2>/dev/null)" ]; then
    break
  fi
  sleep 0.1
  tries=$((tries + 1))
done
[ -e "$scratch/out/Track02.wav" ] || fail "no Track02.wav in $scratch/out"
echo "track 2 took $(($(date +%s) - started)) s"

cmp <(tail -c +45 "$scratch/out/Track02.wav") \
    <(dd if="$scratch/discs/disc.bin" bs=2352 skip=100 count=160 status=none) ||
  fail "Track02.wav is not the disc's track 2"
[ "$(stat -c %s "$scratch/out/Track02.wav")" -eq $((44 + 160 * 2352)) ] ||
  fail "Track02.wav has the wrong size"

main=$(walk_wait_window "$walk_main_title") || fail "no main window after the run"
walk_close_box "$main"
status=0
wait "$velunor_pid" || status=$?
velunor_pid=
[ "$status" -eq 0 ] || fail "velunor ended with status $status"
