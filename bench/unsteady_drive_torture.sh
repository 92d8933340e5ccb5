#!/usr/bin/env bash
# The track extractor and cd-paranoia on simulated drives that displace a
# share of their reads (jitter=), with and without flaky patches and
# concealed errors, no rip database: for every case, whether each gave the
# exact track, a wrong one, or (ours) no file, and how many sectors the
# drive transferred per audio sector. Both read the same drive in the same
# run, case by case.
#
# Usage: bench/unsteady_drive_torture.sh [BUILD_DIR] [SEEDS] [JOBS]
#   SEEDS seeds for each share and fault (default 9: 6 shares x 4 faults x
#   2 tracks x 9 seeds = 432 cases), JOBS cases at once (default: cores).
set -euo pipefail
build=$(realpath "${1:-build}")
seeds=${2:-9}
jobs=${3:-$(nproc)}
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
export LD_PRELOAD_LIBRARY="$build/tests/simdrive/libvelunor-simdrive.so"

# A short track and a long one, with room around them for the reads that
# keep a drive's cache from answering.
"$build/tests/fixtures/velunor-disc-image" "$here/disc.cue" --tracks 300,3000,1200 >/dev/null
export DISC="$here/disc.cue" BIN="$here/disc.bin" PAYLOAD="$build/payload"

# One case: "SHARE SEED FAULT TRACK" (TRACK 1 or 2, as cd-paranoia counts).
# Prints: case ours theirs our-sectors their-sectors track-sectors.
run_case() {
  set -euo pipefail
  local share=$1 seed=$2 fault=$3 track=$4
  local dir
  dir=$(mktemp -d "${TMPDIR:-/tmp}/torture.XXXXXX")
  local options="jitter=$seed:$share"
  case $fault in
    flaky) options+=",flaky=$((track == 1 ? 100 : 1300))-$((track == 1 ? 104 : 1310)):3" ;;
    corrupt) options+=",corrupt=$((track == 1 ? 120 : 1500))-$((track == 1 ? 135 : 1520)):$seed" ;;
    both) options+=",flaky=$((track == 1 ? 40 : 600))-$((track == 1 ? 42 : 604)):2,corrupt=$((track == 1 ? 200 : 2500))-$((track == 1 ? 210 : 2515)):$seed,cache=400" ;;
  esac
  local first count
  if [ "$track" = 1 ]; then first=0 count=300; else first=300 count=3000; fi
  dd if="$BIN" bs=2352 skip="$first" count="$count" of="$dir/reference.raw" status=none
  local drive=(env LD_PRELOAD="$LD_PRELOAD_LIBRARY" XDG_RUNTIME_DIR="$dir"
    VELUNOR_SIMULATED_DRIVES="sr0=$DISC,$options")

  mkdir "$dir/ours"
  (cd "$dir/ours" && "${drive[@]}" VELUNOR_SIMULATED_READS="$dir/ours.reads" \
    "$PAYLOAD/akrip32.exe" 0 $((track - 1)) >/dev/null 2>&1)
  local ours=nofile
  if [ -f "$dir/ours/track.wav" ]; then
    if cmp -s <(tail -c +45 "$dir/ours/track.wav") "$dir/reference.raw"; then ours=exact; else ours=wrong; fi
  fi

  (cd "$dir" && "${drive[@]}" VELUNOR_SIMULATED_READS="$dir/theirs.reads" \
    cd-paranoia -q -d /dev/sr0 -r "$track" theirs.raw >/dev/null 2>&1) || true
  local theirs=nofile
  if [ -f "$dir/theirs.raw" ]; then
    if cmp -s "$dir/theirs.raw" "$dir/reference.raw"; then theirs=exact; else theirs=wrong; fi
  fi
  echo "$share:$seed:$fault:$track $ours $theirs $(cat "$dir/ours.reads" 2>/dev/null || echo 0)" \
    "$(cat "$dir/theirs.reads" 2>/dev/null || echo 0) $count"
  rm -rf "$dir"
}
export -f run_case

for share in 5 10 15 20 25 30; do
  for fault in none flaky corrupt both; do
    for track in 1 2; do
      for seed in $(seq "$seeds"); do
        echo "$share $seed $fault $track"
      done
    done
  done
done | xargs -P "$jobs" -L 1 bash -c 'run_case "$@"' _ >"$here/results"

sort -t: -k1,1n -k3,3 -k4,4n -k2,2n "$here/results"
awk '
  { cases++; ours[$2]++; theirs[$3]++; oursRead += $4; theirsRead += $5; audio += $6 }
  END {
    printf "\n%d cases, no rip database\n", cases
    printf "extractor:   %3d exact, %3d wrong, %3d without a file; %.2f sectors read per audio sector\n",
      ours["exact"], ours["wrong"], ours["nofile"], oursRead / audio
    printf "cd-paranoia: %3d exact, %3d wrong, %3d without output; %.2f sectors read per audio sector\n",
      theirs["exact"], theirs["wrong"], theirs["nofile"], theirsRead / audio
    printf "files: extractor %.1f %% of cases exact, cd-paranoia %.1f %%; sectors read, ours / theirs: %.2f\n",
      100 * ours["exact"] / cases, 100 * theirs["exact"] / cases, oursRead / theirsRead
  }' "$here/results"
