#!/usr/bin/env bash
# Whole rips from a simulated drive at 8x: a ten-track disc ripped by Velunor
# (in-process, no person) to WAV and to MP3 at 128 kbit/s, against the bare
# tools on the same drive in the same run: cd-paranoia per track, plus
# lame -b 128 for MP3. Both read through libcdio-paranoia with full
# verification. Prints the ratio of the times with the jobs' fixed pauses
# taken out (goal: at most 1.02) and the program's CPU time over its wall
# time (goal: at most 0.02). Then the same WAV rip with one flaky patch
# (its sectors fail their first reads), Velunor against cd-paranoia.
#
# Usage: bench/drive_rip_vs_bare_tools.sh [BUILD_DIR] [SECONDS_PER_TRACK]
set -euo pipefail
build=$(realpath "${1:-build}")
seconds=${2:-10}
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT

sectors=$((seconds * 75))
"$build/tests/fixtures/velunor-disc-image" "$here/disc.cue" \
  --tracks "$(printf "$sectors,%.0s" $(seq 10) | sed 's/,$//')" >/dev/null

now() { date +%s.%N; }
# The number after NAME= in line $2.
field() { echo "$2" | grep -o "$1=[0-9.]*" | cut -d= -f2; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

export LD_PRELOAD="$build/tests/simdrive/libvelunor-simdrive.so"
export XDG_RUNTIME_DIR="$here"
# Each rip gets a session of its own, so a flaky patch fails afresh for it.
session=0
drive() {
  session=$((session + 1))
  export VELUNOR_SIMULATED_DRIVES="sr0=$here/disc.cue,speed=8$1"
  export VELUNOR_SIMULATED_DRIVES_STATE="$here/session$session"
}

# One run of each: Velunor (WAV, then MP3), then the bare tools.
compare() { # $1: extra drive options, $2: formats
  local options=$1 formats=$2
  rm -rf "$here/out" "$here/bare"
  mkdir "$here/out" "$here/bare"
  drive "$options"
  local results
  results=$(TMPDIR="$here" VELUNOR_BENCH_FORMATS="$formats" \
    "$build/bench/velunor-rip-benchmark" "" "$here/out")
  for format in $formats; do
    drive "$options"
    local start bare line wall cpu pauses
    start=$(now)
    for track in $(seq 10); do
      cd-paranoia -q -d /dev/sr0 "$track" "$here/bare/t.wav" >/dev/null 2>&1
      if [ "$format" = mp3 ]; then
        lame --quiet -b 128 "$here/bare/t.wav" "$here/bare/$track.mp3"
      else
        mv "$here/bare/t.wav" "$here/bare/$track.wav"
      fi
    done
    bare=$(calc "$(now) - $start")
    line=$(echo "$results" | grep "^$format ")
    wall=$(field wall "$line")
    cpu=$(field cpu "$line")
    pauses=$(field pauses "$line")
    printf '%s%s: velunor %.2f s (%.2f s of fixed pauses), bare tools %.2f s; ratio without pauses %.3f; program CPU / wall %.3f\n' \
      "$format" "${options:+ with ${options#,}}" "$wall" "$pauses" "$bare" \
      "$(calc "($wall - $pauses) / $bare")" "$(calc "$cpu / $wall")"
  done
  # The WAV files must be the disc's tracks: Velunor's header is 44 bytes,
  # cd-paranoia's too.
  if [ -f "$here/out/Track01.wav" ]; then
    for track in $(seq 10); do
      cmp -s "$here/out/Track$(printf %02d "$track").wav" "$here/bare/$track.wav" ||
        echo "track $track: Velunor and cd-paranoia differ"
    done
  fi
}

compare "" "wav mp3"
# A patch inside track 5 whose reads fail their first three times.
patch=$((4 * sectors + sectors / 2))
compare ",flaky=$patch-$((patch + 5)):3" "wav"
