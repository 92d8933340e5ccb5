#!/usr/bin/env bash
# A ten-track image ripped by Velunor (in-process, no person) to WAV, to
# MP3 at 128 kbit/s, to FLAC and to Opus at 160 kbit/s, against the bare
# tools on the same tracks in the same run: cd-paranoia -c per track, plus
# lame -b 128 for MP3; for FLAC and Opus that extraction's time plus
# flac --verify and opusenc --vbr --bitrate 160 run on the WAV files it made. Prints the ratio
# of the times with the jobs' fixed pauses taken out (goal: at most 1.05),
# and the program's CPU time over its wall time (goal: at most 0.05). Then
# what tagging costs the MP3 rip: the time its tagging step took (reading
# what the disc says, writing the tags into the ten files) as a share of
# the rip's wall time (goal: at most 0.02), and the same rip once more
# without that step, whose wall time the machine's noise blurs more than
# tagging does.
#
# Usage: bench/rip_vs_bare_tools.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT

# Ten tracks of 30 seconds.
"$build/tests/fixtures/velunor-disc-image" "$here/disc.cue" \
  --tracks 2250,2250,2250,2250,2250,2250,2250,2250,2250,2250 >/dev/null
mkdir "$here/out" "$here/bare"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }

results=$(TMPDIR="$here" VELUNOR_BENCH_FORMATS="wav mp3 mp3-untagged flac opus160" \
  "$build/bench/velunor-rip-benchmark" "$here/disc.cue" "$here/out")
echo "$results"

start=$(now)
for track in $(seq 10); do
  cd-paranoia -q -c -d "$here/disc.cue" "$track" "$here/bare/$track.wav" >/dev/null 2>&1
done
bare_wav=$(calc "$(now) - $start")
start=$(now)
for track in $(seq 10); do
  cd-paranoia -q -c -d "$here/disc.cue" "$track" "$here/bare/t.wav" >/dev/null 2>&1
  lame --quiet -b 128 "$here/bare/t.wav" "$here/bare/$track.mp3"
done
bare_mp3=$(calc "$(now) - $start")
start=$(now)
for track in $(seq 10); do
  flac --silent --verify -o "$here/bare/$track.flac" "$here/bare/$track.wav"
done
bare_flac=$(calc "$(now) - $start + $bare_wav")
start=$(now)
for track in $(seq 10); do
  opusenc --quiet --vbr --bitrate 160 "$here/bare/$track.wav" "$here/bare/$track.opus"
done
bare_opus=$(calc "$(now) - $start + $bare_wav")

# The number after NAME= in $line.
field() { [[ $line =~ $1=([0-9.]*) ]] && echo "${BASH_REMATCH[1]}"; }
declare -A bare=([wav]=$bare_wav [mp3]=$bare_mp3 [flac]=$bare_flac [opus160]=$bare_opus)
for format in wav mp3 flac opus160; do
  line=$(echo "$results" | grep "^$format ")
  wall=$(field wall)
  cpu=$(field cpu)
  pauses=$(field pauses)
  printf '%s: velunor %.2f s (%.2f s of fixed pauses), bare tools %.2f s; ratio without pauses %.3f; program CPU / wall %.3f\n' \
    "$format" "$wall" "$pauses" "${bare[$format]}" "$(calc "($wall - $pauses) / ${bare[$format]}")" \
    "$(calc "$cpu / $wall")"
done

line=$(echo "$results" | grep "^mp3 ")
tagged=$(field wall)
tagging=$(field tagging)
line=$(echo "$results" | grep "^mp3-untagged ")
untagged=$(field wall)
printf 'mp3 tagging: %.3f s of the %.2f s rip, share %.4f; the rip without tagging %.2f s, ratio %.3f\n' \
  "$tagging" "$tagged" "$(calc "$tagging / $tagged")" "$untagged" "$(calc "$tagged / $untagged")"
