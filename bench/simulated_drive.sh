#!/usr/bin/env bash
# Velunor against cd-paranoia on the same simulated CD drive (/dev/sr0 of
# the preloaded libvelunor-simdrive.so), both timed in the same run:
#
# 1. the track extractor against `cd-paranoia -d /dev/sr0` on a 5-minute
#    track, the drive without delays, several rounds: the ratio of the times
#    (ours / cd-paranoia's; goal at most 1.0) and whether the bytes are
#    identical;
# 2. a whole WAV rip of ten 30-second tracks, the program in-process as a
#    person's Start would run it, on a drive at speed=8, against
#    cd-paranoia per track: the ratio with the jobs' fixed pauses taken out
#    (goal at most 1.02).
#
# Usage: bench/simulated_drive.sh [BUILD_DIR] [ROUNDS] (ROUNDS of the first, default 10)
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-10}
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
simdrive=$build/tests/simdrive/libvelunor-simdrive.so
export XDG_RUNTIME_DIR=$here
unset VELUNOR_CD_IMAGES VELUNOR_SIMULATED_DRIVES_STATE

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# Runs $2... with the simulated drives $1.
on_drive() {
  local drives=$1
  shift
  LD_PRELOAD=$simdrive VELUNOR_SIMULATED_DRIVES=$drives "$@"
}

# 1. 5 minutes of CD audio: 300 s * 75 sectors, behind a short first track.
"$build/tests/fixtures/velunor-disc-image" "$here/long.cue" --tracks 150,22500 >/dev/null
mkdir "$here/work"
cp "$build/payload/akrip32.exe" "$build/payload/akrip32.dll" "$here/work/"
ours_total=0
theirs_total=0
for round in $(seq "$rounds"); do
  start=$(now)
  (cd "$here/work" && on_drive "sr0=$here/long.cue" ./akrip32.exe 0 1 >/dev/null)
  ours=$(calc "$(now) - $start")
  start=$(now)
  on_drive "sr0=$here/long.cue" cd-paranoia -q -d /dev/sr0 -r 2 "$here/paranoia.raw" >/dev/null 2>&1
  theirs=$(calc "$(now) - $start")
  ours_total=$(calc "$ours_total + $ours")
  theirs_total=$(calc "$theirs_total + $theirs")
  printf 'round %d: ratio %.3f\n' "$round" "$(calc "$ours / $theirs")"
done
if cmp -s <(tail -c +45 "$here/work/track.wav") "$here/paranoia.raw"; then same=yes; else same=no; fi
printf 'extractor / cd-paranoia on the simulated drive over %d rounds: ratio %.3f; identical bytes: %s\n' \
  "$rounds" "$(calc "$ours_total / $theirs_total")" "$same"

# 2. Ten tracks of 30 seconds at eight times audio speed.
"$build/tests/fixtures/velunor-disc-image" "$here/ten.cue" \
  --tracks 2250,2250,2250,2250,2250,2250,2250,2250,2250,2250 >/dev/null
mkdir "$here/out" "$here/bare"
drive="sr0=$here/ten.cue,speed=8"
# Qt's offscreen platform says on standard error what it cannot do.
results=$(TMPDIR="$here" on_drive "$drive" "$build/bench/velunor-rip-benchmark" "" "$here/out" wav 2>/dev/null)
echo "$results"
start=$(now)
for track in $(seq 10); do
  on_drive "$drive" cd-paranoia -q -d /dev/sr0 -r "$track" "$here/bare/$track.raw" >/dev/null 2>&1
done
bare=$(calc "$(now) - $start")
line=$(echo "$results" | grep '^wav ')
# The number after NAME= in $line.
field() { [[ $line =~ $1=([0-9.]*) ]] && echo "${BASH_REMATCH[1]}"; }
tracks=$(field tracks)
wall=$(field wall)
pauses=$(field pauses)
same=yes
for track in $(seq 10); do
  file=$here/out/Track$(printf '%02d' "$track").wav
  cmp -s <(tail -c +45 "$file") "$here/bare/$track.raw" || same=no
done
printf 'ten tracks to WAV at speed=8 (%s rows): velunor %.2f s (%.2f s of fixed pauses), cd-paranoia per track %.2f s; ratio without pauses %.3f; identical bytes: %s\n' \
  "$tracks" "$wall" "$pauses" "$bare" "$(calc "($wall - $pauses) / $bare")" "$same"
