#!/usr/bin/env bash
# What tagging costs a rip: a ten-track image ripped by Velunor (in-process,
# no person) to MP3 at 128 kbit/s, once as Start does it and once with the
# tagging step left out, in the same run. Prints the time the tagging step
# took (reading what the disc says, writing the tags into the ten files) as
# a share of the tagged rip's wall time (goal: at most 0.02), and the two
# rips' wall times against each other, which the machine's noise blurs
# more than tagging does.
#
# Usage: bench/tagging_cost.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT

# Ten tracks of 30 seconds.
"$build/tests/fixtures/velunor-disc-image" "$here/disc.cue" \
  --tracks 2250,2250,2250,2250,2250,2250,2250,2250,2250,2250 >/dev/null
mkdir "$here/out"

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# The number after NAME= in $line.
field() { [[ $line =~ $1=([0-9.]*) ]] && echo "${BASH_REMATCH[1]}"; }

results=$(TMPDIR="$here" VELUNOR_BENCH_FORMATS="mp3 mp3-untagged" \
  "$build/bench/velunor-rip-benchmark" "$here/disc.cue" "$here/out")
echo "$results"

line=$(echo "$results" | grep "^mp3 ")
tagged=$(field wall)
tagging=$(field tagging)
line=$(echo "$results" | grep "^mp3-untagged ")
untagged=$(field wall)
printf 'mp3: tagging %.3f s of a %.2f s rip, share %.4f; rip with tags %.2f s, without %.2f s, ratio %.3f\n' \
  "$tagging" "$tagged" "$(calc "$tagging / $tagged")" "$tagged" "$untagged" \
  "$(calc "$tagged / $untagged")"
