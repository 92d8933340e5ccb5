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

walk_begin

# Track 2 starts at sector 100; its second chunk is sectors 126-151.
"$disc_image" "$scratch/discs/disc.cue" --tracks 100,160 --tone >/dev/null
walk_start_velunor LD_PRELOAD="$simdrive" \
  VELUNOR_SIMULATED_DRIVES="sr0=$scratch/discs/disc.cue,spinup=7000,slow=126-151:400"

started=$(date +%s)
walk_rip "WAV - Wave" "$scratch/out" 1
# The run ends with a new main window; the progress window is gone by then.
walk_wait_for_files "$scratch/out" Track02.wav
echo "track 2 took $(($(date +%s) - started)) s"

walk_expect_sectors "$scratch/out/Track02.wav" "$scratch/discs/disc.bin" 160 100
walk_stop_velunor
