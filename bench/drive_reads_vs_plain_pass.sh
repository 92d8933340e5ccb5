#!/usr/bin/env bash
# What Velunor's way of reading a drive costs against reading every sector
# once, on one simulated drive at 8x with a 1024-sector cache
# (speed=8,cache=1024) and a disc of two tracks of 6000 and 3000 sectors, all
# measured in the same run:
#
#   confirmed  a WAV rip through the program (in-process, the windows
#              offscreen, the folder requester answered at once), the rip
#              databases at a local server that knows the disc, against one
#              plain pass over the same tracks (`cd-paranoia -Z`, per track):
#              goal at most 1.10; and against cd-paranoia in full mode: goal
#              at most 0.5;
#   unknown    the same rip, the server knowing no disc, against the plain
#              pass: goal at most 2.1;
#   flaky      that rip again with 25 sectors inside track 1 whose reads fail
#              their first three times (flaky=3000-3024:3): goal at most 2.3.
#
# Each rip and each pass is timed twice: on the drive at speed=8 and on the
# same drive without speed= (cache and seeks kept). The second time is what
# does not depend on the drive's speed (starting the programs, the look-ups,
# the checksums, writing the files, the jobs' fixed pauses); the corrected
# ratio sets the differences against each other. The raw ratio sets the rip
# at speed, its fixed pauses out, against the pass at speed. For every run
# it prints the sectors the drive transferred (from the disc, not from its
# cache) per sector of audio, counted by the simulated drive
# (VELUNOR_SIMULATED_READS); whether every file is the disc's track; and for
# the rips the report's "Read:" line of each track. It ends with status 1
# when a file is not exact or a report line is not the one each case should
# give; the goals it only prints.
#
# Usage: bench/drive_reads_vs_plain_pass.sh [BUILD_DIR]   (about 3 minutes)
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
chmod 700 "$here"
export XDG_RUNTIME_DIR=$here
unset VELUNOR_CD_IMAGES VELUNOR_SIMULATED_DRIVES_STATE

lengths=(6000 3000)
"$build/tests/fixtures/velunor-disc-image" "$here/disc.cue" \
  --tracks "$(IFS=,; echo "${lengths[*]}")" >/dev/null
audio=$((lengths[0] + lengths[1]))
flaky=",flaky=3000-3024:3"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# Runs $3... on the drive with the extra options $2 (",speed=8" and so on),
# in a session of its own (so that a flaky patch fails afresh) and with a
# fresh counter, its output in $here/$1.out; leaves the seconds it took in
# secs[$1] and the sectors the drive transferred in reads[$1] ("" when the
# drive counts nothing).
declare -A secs reads
session=0
run() {
  local name=$1 options=$2
  shift 2
  session=$((session + 1))
  rm -f "$here/reads"
  local start
  start=$(now)
  LD_PRELOAD="$build/tests/simdrive/libvelunor-simdrive.so" \
    VELUNOR_SIMULATED_DRIVES="sr0=$here/disc.cue,cache=1024$options" \
    VELUNOR_SIMULATED_DRIVES_STATE="$here/session$session" \
    VELUNOR_SIMULATED_READS="$here/reads" "$@" >"$here/$name.out" 2>/dev/null
  secs[$name]=$(calc "$(now) - $start")
  reads[$name]=$(cat "$here/reads" 2>/dev/null || true)
}

# cd-paranoia over each track into $here/$1/N.raw; $2 is -Z for the plain
# pass, "" for full mode.
pass() {
  local name=$1 mode=$2 options=$3
  mkdir -p "$here/$name"
  run "$name" "$options" paranoia_tracks "$mode" "$here/$name"
}
# shellcheck disable=SC2317 # run calls it
paranoia_tracks() {
  for track in 1 2; do
    # shellcheck disable=SC2086 # no mode is no argument
    cd-paranoia -q $1 -d /dev/sr0 -r "$track" "$2/$track.raw"
  done
}

# A WAV rip by velunor-rip-benchmark into $here/$1, the databases as
# VELUNOR_BENCH_DATABASE=$2 says; its own wall time (from Start to the end
# of the run) in secs[$1], its fixed pauses in pauses[$1].
declare -A pauses
rip() {
  local name=$1 database=$2 options=$3
  mkdir -p "$here/$name"
  TMPDIR=$here VELUNOR_BENCH_DATABASE=$database \
    run "$name" "$options" "$build/bench/velunor-rip-benchmark" "" "$here/$name" wav
  local line
  line=$(grep '^wav ' "$here/$name.out")
  [[ $line =~ wall=([0-9.]*) ]] && secs[$name]=${BASH_REMATCH[1]}
  [[ $line =~ pauses=([0-9.]*) ]] && pauses[$name]=${BASH_REMATCH[1]}
}

# Whether file $2, after a header of $3 bytes, holds track $1 of the disc.
exact() {
  local track=$1 file=$2 header=$3 first=0
  [ "$track" = 2 ] && first=${lengths[0]}
  [ -f "$file" ] &&
    cmp -s <(tail -c +$((header + 1)) "$file") \
      <(tail -c +$((first * 2352 + 1)) "$here/disc.bin" | head -c $((lengths[track - 1] * 2352)))
}

# The "Read:" line of track $2 in the report of rip $1.
read_line() {
  awk -v head="Track 0$2" '$0 == head { on = 1; next } /^Track / { on = 0 }
    on && /^  Read: / { sub(/^  Read: /, ""); print }' "$here/$1/Velunor.log" 2>/dev/null || true
}

per_sector() {
  if [ -n "${reads[$1]}" ]; then calc "${reads[$1]} / $audio"; else echo "(not counted)"; fi
}

goal() { # $1 the figure, $2 the goal
  awk "BEGIN { print ($1 <= $2 ? \"goal at most $2: met\" : \"goal at most $2: MISSED\") }"
}

# The measurements: each at speed=8 ("NAME@8") and without speed= ("NAME").
for speed in ",speed=8" ""; do
  at=${speed:+@8}
  pass "plain$at" -Z "$speed"
  pass "full$at" "" "$speed"
  rip "confirmed$at" "$here/disc.cue" "$speed"
  rip "unknown$at" - "$speed"
  rip "flaky$at" - "$flaky$speed"
done

# Every file must be the disc's track: the passes' raw files and the rips'
# WAV files (44-byte header).
for name in plain full; do
  for key in "$name@8" "$name"; do
    for track in 1 2; do
      exact "$track" "$here/$key/$track.raw" 0 || fail "$key: track $track is not the disc's"
    done
  done
done
for name in confirmed unknown flaky; do
  for key in "$name@8" "$name"; do
    for track in 1 2; do
      exact "$track" "$here/$key/Track0$track.wav" 44 || fail "$key: Track0$track.wav is not the disc's track"
    done
  done
done

echo "disc of ${lengths[0]} + ${lengths[1]} sectors on sr0 (cache=1024); seconds at speed=8 / without speed=; sectors transferred per audio sector at speed=8"
for name in plain full; do
  printf '  %-28s %7.2f s / %5.2f s; %s sectors per sector\n' \
    "$([ $name = plain ] && echo "cd-paranoia -Z" || echo "cd-paranoia (full mode)")" \
    "${secs[$name@8]}" "${secs[$name]}" "$(per_sector "$name@8")"
done
for name in confirmed unknown flaky; do
  printf '  %-28s %7.2f s / %5.2f s (%.2f s of fixed pauses); %s sectors per sector\n' \
    "velunor, $name" "${secs[$name@8]}" "${secs[$name]}" "${pauses[$name@8]}" "$(per_sector "$name@8")"
  for track in 1 2; do
    printf '    track %d: %s\n' "$track" "$(read_line "$name@8" "$track")"
  done
done

# $1 the rip, $2 the pass it is set against, $3 the goal, $4 the pass's name.
ratio() {
  local rip=$1 against=$2 goal=$3
  local raw corrected
  raw=$(calc "(${secs[$rip@8]} - ${pauses[$rip@8]}) / ${secs[$against@8]}")
  corrected=$(calc "(${secs[$rip@8]} - ${secs[$rip]}) / (${secs[$against@8]} - ${secs[$against]})")
  printf '%-40s raw %.3f, corrected %.3f; %s\n' "velunor $rip / cd-paranoia ${4}:" "$raw" "$corrected" \
    "$(goal "$corrected" "$goal")"
}
ratio confirmed plain 1.10 "-Z"
ratio confirmed full 0.5 "full mode"
ratio unknown plain 2.1 "-Z"
ratio flaky plain 2.3 "-Z"
exit "$failed"
