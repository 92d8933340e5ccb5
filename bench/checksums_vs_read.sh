#!/usr/bin/env bash
# What an accurate rip adds to the read, on a simulated drive at 8x, all
# measured in the same run:
#
# 1. time: the track extractor reads a track of SECTORS sectors (and, for
#    reference, cd-paranoia reads the same track on the same drive); then
#    velunor-checksum-benchmark computes the track's checksums (CRC-32,
#    AccurateRip v1 and v2, CTDB) over the audio the extractor wrote, in the
#    extractor's chunks, and runs the read-offset search over three tracks'
#    11-sector windows, as a run does for a drive the offset list does not
#    know. Prints (checksums + search) / read; goal at most 0.01. Then the
#    drive time of the search: the three windows read from the drive as a
#    run reads them (once per disc, and only for a drive the list does not
#    know), against the same track's read.
# 2. memory: the extractor's peak resident size for that track against its
#    peak for a track half as long (the same unless some buffer grows with
#    the track; libcdio-paranoia's cache, bounded, is full within a track's
#    first 1200 sectors, so both tracks should be at least that long),
#    cd-paranoia's for the long track, and the size of a track's checksum
#    state.
#
# Usage: bench/checksums_vs_read.sh [BUILD_DIR] [SECTORS] [ROUNDS]
#   SECTORS: the long track's length (default 3000, 40 s of audio; at least
#   2400 for the memory figure)
#   ROUNDS: passes of the checksums and the search averaged (default 20)
set -euo pipefail
build=$(realpath "${1:-build}")
sectors=${2:-3000}
rounds=${3:-20}
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
export XDG_RUNTIME_DIR=$here
unset VELUNOR_CD_IMAGES VELUNOR_SIMULATED_DRIVES_STATE

# The long track first, then two half as long (at least the 456 sectors the
# offset search reads into a track).
short=$((sectors / 2 > 456 ? sectors / 2 : 456))
lengths=$sectors,$short,$short
"$build/tests/fixtures/velunor-disc-image" "$here/disc.cue" --tracks "$lengths" >/dev/null
mkdir "$here/work"
cp "$build/payload/akrip32.exe" "$build/payload/akrip32.dll" "$here/work/"

calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# Runs $2... on a simulated drive at 8x and leaves "WALL_SECONDS PEAK_KB"
# in $here/time.
on_drive() {
  local log=$1
  shift
  LD_PRELOAD="$build/tests/simdrive/libvelunor-simdrive.so" \
    VELUNOR_SIMULATED_DRIVES="sr0=$here/disc.cue,speed=8" \
    /usr/bin/time -f '%e %M' -o "$here/time" "$@" >"$log" 2>&1
}
field() { cut -d' ' -f"$1" "$here/time"; }

# The extractor numbers tracks from 0.
(cd "$here/work" && on_drive "$here/short.log" ./akrip32.exe 0 1)
short_kb=$(field 2)
(cd "$here/work" && on_drive "$here/long.log" ./akrip32.exe 0 0)
read_s=$(field 1)
long_kb=$(field 2)
on_drive "$here/paranoia.log" cd-paranoia -q -d /dev/sr0 -r 1 "$here/paranoia.raw"
paranoia_s=$(field 1)
paranoia_kb=$(field 2)
if cmp -s <(tail -c +45 "$here/work/track.wav") "$here/paranoia.raw"; then same=yes; else same=no; fi

# A drive whose correction is +667, one of the common ones.
line=$("$build/bench/velunor-checksum-benchmark" "$here/work/track.wav" "$here/disc.bin" \
  "$lengths" 667 "$rounds")
value() { [[ $line =~ $1=([^ ]*) ]] && echo "${BASH_REMATCH[1]}"; }
sums_s=$(value checksums)
search_s=$(value search)
windows=$(value windows)
found=$(value found)
state=$(value state)
on_drive "$here/windows.log" "$build/bench/velunor-checksum-benchmark" --read-windows || true
line=$(cat "$here/windows.log")
windows_s=$(value read || true)

printf 'read of a %d-sector track at 8x: extractor %.2f s, cd-paranoia %.2f s; identical bytes: %s\n' \
  "$sectors" "$read_s" "$paranoia_s" "$same"
printf 'checksums of the track %.4f s, offset search over %s windows %.4f s (found %s, wanted 667)\n' \
  "$sums_s" "$windows" "$search_s" "$found"
printf '(checksums + search) / extractor read: ratio %.5f; checksums alone %.5f; against cd-paranoia %.5f\n' \
  "$(calc "($sums_s + $search_s) / $read_s")" "$(calc "$sums_s / $read_s")" \
  "$(calc "($sums_s + $search_s) / $paranoia_s")"
# Paranoia's verifying reads take longer than the sectors' transfer alone;
# against that alone (75 * 8 sectors a second) the share is the largest.
printf '(checksums + search) / the track'"'"'s transfer alone at 8x (%.2f s): ratio %.5f\n' \
  "$(calc "$sectors / 600")" "$(calc "($sums_s + $search_s) / ($sectors / 600)")"
if [ -n "$windows_s" ]; then
  printf 'reading the %s search windows from the drive %.3f s; / extractor read: ratio %.4f\n' \
    "$(value windows)" "$windows_s" "$(calc "$windows_s / $read_s")"
else
  echo "reading the search windows from the drive failed: $line"
fi
printf 'peak RSS: extractor %d kB on %d sectors, %d kB on %d (ratio %.3f); cd-paranoia %d kB (extractor / cd-paranoia %.3f); checksum state %s bytes per track\n' \
  "$long_kb" "$sectors" "$short_kb" "$short" "$(calc "$long_kb / $short_kb")" \
  "$paranoia_kb" "$(calc "$long_kb / $paranoia_kb")" "$state"
