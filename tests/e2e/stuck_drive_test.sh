#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A rip through the real windows from a simulated drive whose read of track
# 2 the kernel holds for 8 s (stuck=), where SIGKILL does not end it: closing
# the progress window brings the main window back at once, closing that ends
# velunor at once without its WorkDir, and the extractor, held on, dies when
# the read fails and is reaped. Skipped (77) where the kernel wait cannot be
# had (no /dev/fuse or loop devices, not root). Run inside
# tests/app/run_under_xvfb.sh as
#   stuck_drive_test.sh VELUNOR DISC_IMAGE_TOOL SIMDRIVE_LIBRARY
set -euo pipefail

velunor=$1
disc_image=$2
simdrive=$3
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/velunor_walk.sh
. "$here/../../scripts/velunor_walk.sh"

if [ "$(id -u)" -ne 0 ] || [ ! -c /dev/fuse ] || [ ! -c /dev/loop-control ] ||
  [ ! -x "$(dirname "$simdrive")/velunor-stuck-device" ]; then
  echo "no uninterruptible wait here (root, /dev/fuse, loop devices, velunor-stuck-device)"
  exit 77
fi

walk_begin

seconds_now() { date +%s.%N; }
seconds_since() { echo "$(seconds_now) - $1" | bc; }
# True when $1 < $2, both decimal.
less_than() { [ "$(echo "$1 < $2" | bc)" -eq 1 ]; }
state_of() { awk '{ print $3 }' "/proc/$1/stat" 2>/dev/null || true; }

# The extractor velunor started, once the kernel holds it.
held_extractor() {
  local pid
  for pid in $(pgrep -P "$velunor_pid" -x akrip32.exe); do
    if [ "$(state_of "$pid")" = D ]; then
      extractor=$pid
      return 0
    fi
  done
  return 1
}

# Track 2 starts at sector 100.
"$disc_image" "$scratch/discs/disc.cue" --tracks 100,160 --tone >/dev/null
walk_start_velunor LD_PRELOAD="$simdrive" \
  VELUNOR_SIMULATED_DRIVES="sr0=$scratch/discs/disc.cue,stuck=130-131:8"

walk_rip "WAV - Wave" "$scratch/out" 1
progress=$(walk_wait_window "$walk_progress_pattern") || fail "no progress window"
extractor=
walk_wait_until 60 held_extractor || fail "the extractor never waited in the kernel"
held_at=$(seconds_now)

# The extractor still held afterwards proves that neither the window nor
# the end waited for it; the bounds leave a sanitizer build on a busy
# machine its seconds, well short of the read's 8.
closed=$(seconds_now)
walk_close_box "$progress"
walk_wait_no_window "$walk_progress_pattern" 60 || fail "the progress window stayed"
walk_find_main
walk_refresh "$main" >/dev/null || fail "Refresh after the close box"
answered=$(seconds_since "$closed")
echo "the main window was back and answered ${answered} s after the close box"
less_than "$answered" 5 || fail "the window took ${answered} s to come back"
[ "$(state_of "$extractor")" = D ] || fail "the read did not hold the extractor"

workdirs() { find "$scratch/tmp" -mindepth 1 -maxdepth 1 -name 'velunor-*'; }
[ -n "$(workdirs)" ] || fail "no WorkDir while velunor runs"
closed=$(seconds_now)
walk_stop_velunor
ended=$(seconds_since "$closed")
echo "velunor ended ${ended} s after its window was closed"
less_than "$ended" 5 || fail "velunor took ${ended} s to end"
[ -z "$(workdirs)" ] || fail "WorkDir was left: $(workdirs)"
[ "$(state_of "$extractor")" = D ] || fail "the stuck read ended with velunor"

# The read fails 8 s after it began; the extractor, killed long before, dies
# then and its new parent reaps it.
gone() { [ ! -e "/proc/$extractor" ]; }
walk_wait_until 30 gone || fail "the extractor is left, state $(state_of "$extractor")"
less_than 6 "$(seconds_since "$held_at")" || fail "the read ended early"
[ -z "$(workdirs)" ] || fail "the late extractor made WorkDir again"
[ -z "$(walk_names_in "$scratch/out")" ] || fail "files from the cancelled run: $(walk_names_in "$scratch/out")"
