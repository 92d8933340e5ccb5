#!/usr/bin/env bash
# The track extractor against `cd-paranoia -c` on a 5-minute track of a
# generated image, both timed in the same run, several rounds. Prints the
# ratio of the times (ours / cd-paranoia's; at most 1.0 is the goal) and
# whether the two files are identical.
#
# Usage: bench/extractor_vs_cd_paranoia.sh [BUILD_DIR] [ROUNDS]
set -euo pipefail
build=$(realpath "${1:-build}")
rounds=${2:-5}
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT

# 5 minutes of CD audio: 300 s * 75 sectors, behind a short first track.
"$build/tests/fixtures/velunor-disc-image" "$here/disc.cue" --tracks 150,22500 >/dev/null
mkdir "$here/work"
cp "$build/payload/akrip32.exe" "$build/payload/akrip32.dll" "$here/work/"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
ours_total=0
theirs_total=0
for round in $(seq "$rounds"); do
  start=$(now)
  (cd "$here/work" && VELUNOR_CD_IMAGES="$here/disc.cue" ./akrip32.exe 0 1 >/dev/null)
  ours=$(calc "$(now) - $start")
  start=$(now)
  cd-paranoia -q -c -d "$here/disc.cue" 2 "$here/paranoia.wav" >/dev/null 2>&1
  theirs=$(calc "$(now) - $start")
  ours_total=$(calc "$ours_total + $ours")
  theirs_total=$(calc "$theirs_total + $theirs")
  printf 'round %d: ratio %.3f\n' "$round" "$(calc "$ours / $theirs")"
done
if cmp -s "$here/work/track.wav" "$here/paranoia.wav"; then same=yes; else same=no; fi
printf 'extractor / cd-paranoia -c over %d rounds: ratio %.3f; identical bytes: %s\n' \
  "$rounds" "$(calc "$ours_total / $theirs_total")" "$same"
