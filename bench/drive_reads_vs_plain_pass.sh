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
#   flaky      that rip again with 25 sectors in the middle of track 1 whose
#              reads fail their first three times (flaky=3000-3024:3): goal
#              at most 2.3.
#
# Each rip and each pass is timed twice: on the drive at speed=8 and on the
# same drive without speed= (cache and seeks kept). The second time is what
# does not depend on the drive's speed (starting the programs, the look-ups,
# the checksums, writing the files, the jobs' fixed pauses); the corrected
# ratio sets the differences against each other. The raw ratio sets the rip
# at speed, its fixed pauses out, against the pass at speed. For every run
# it prints the sectors the drive transferred (from the disc, not from its
# cache) per sector of audio, counted by the simulated drive
# (VELUNOR_SIMULATED_READS): goal at most 1.05 when the databases confirm,
# 2.1 without an entry; whether every file is the disc's track; and for
# the rips the report's "Read:" line of each track. It ends with status 1
# when a file is not exact or a report line is not the one each case should
# give; the goals it only prints.
#
# Usage: bench/drive_reads_vs_plain_pass.sh [BUILD_DIR] [LENGTHS]
#   LENGTHS: the two tracks' sectors (default 6000,3000; each more than the
#   cache holds); the default takes about 3 minutes.
set -euo pipefail
build=$(realpath "${1:-build}")
IFS=, read -r -a lengths <<<"${2:-6000,3000}"
here=$(mktemp -d)
trap 'rm -rf "$here"' EXIT
chmod 700 "$here"
export XDG_RUNTIME_DIR=$here
unset VELUNOR_CD_IMAGES VELUNOR_SIMULATED_DRIVES_STATE

"$build/tests/fixtures/velunor-disc-image" "$here/disc.cue" \
  --tracks "${lengths[0]},${lengths[1]}" >/dev/null
audio=$((lengths[0] + lengths[1]))
patch=$((lengths[0] / 2))
flaky=",flaky=$patch-$((patch + 24)):3"

now() { date +%s.%N; }
calc() { awk "BEGIN { printf \"%.6f\", $1 }"; }
# What did not come out as it must, printed at the end.
failures=()
fail() { failures+=("$*"); }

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
    VELUNOR_SIMULATED_READS="$here/reads" "$@" >"$here/$name.out" 2>/dev/null ||
    true # a run that failed shows in its files and its report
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
  line=$(grep '^wav ' "$here/$name.out" || true)
  pauses[$name]=0
  [[ $line =~ wall=([0-9.]*) ]] && secs[$name]=${BASH_REMATCH[1]}
  [[ $line =~ pauses=([0-9.]*) ]] && pauses[$name]=${BASH_REMATCH[1]}
  return 0
}

# Whether file $2, after a header of $3 bytes, holds track $1 of the disc.
exact() {
  local track=$1 file=$2 header=$3 first=0
  [ "$track" = 2 ] && first=${lengths[0]}
  [ -f "$file" ] &&
    cmp -s <(tail -c +$((header + 1)) "$file") \
      <(tail -c +$((first * 2352 + 1)) "$here/disc.bin" | head -c $((lengths[track - 1] * 2352)))
}

# "exact" when both files of run $1 are the disc's tracks (the passes' raw
# files, the rips' WAV files after their 44-byte header), else which differ.
files() {
  local key=$1 verdict="" track file header
  for track in 1 2; do
    if [[ $key == plain* || $key == full* ]]; then
      file=$here/$key/$track.raw header=0
    else
      file=$here/$key/Track0$track.wav header=44
    fi
    exact "$track" "$file" "$header" || verdict+=" track $track differs or is missing;"
  done
  echo "${verdict:-exact}"
}

# The "Read:" line of track $2 in the report of rip $1.
read_line() {
  awk -v head="Track 0$2" '$0 == head { on = 1; next } /^Track / { on = 0 }
    on && /^  Read: / { sub(/^  Read: /, ""); print }' "$here/$1/Velunor.log" 2>/dev/null || true
}

per_sector() {
  if [ -n "${reads[$1]}" ]; then calc "${reads[$1]} / $audio"; else echo "-1"; fi
}

goal() { # $1 the figure, $2 the goal
  awk "BEGIN { print ($1 >= 0 && $1 <= $2 ? \"goal <= $2 met\" : \"goal <= $2 MISSED\") }"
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

drive() { [[ $1 == *@8 ]] && echo "speed=8" || echo "no speed"; }
declare -A title=([plain]="cd-paranoia -Z" [full]="cd-paranoia, full mode"
  [confirmed]="velunor, the databases confirm" [unknown]="velunor, no database entry"
  [flaky]="velunor, no entry, flaky")
# What each rip's report must say of how each track was read.
declare -A wanted=([confirmed]="^read once, confirmed by (AccurateRip|CTDB)$"
  [unknown]="^read twice, the reads agree$"
  [flaky]="^[0-9]+ sectors re-read securely$")
wanted_flaky_track2="^read twice, the reads agree$"

echo "A disc of ${lengths[0]} and ${lengths[1]} sectors on a simulated drive with cache=1024."
printf '%-32s %9s %9s %13s  %s\n' "" "speed=8" "no speed" "sectors/audio" "files (speed=8, no speed)"
for name in plain full confirmed unknown flaky; do
  for key in "$name@8" "$name"; do
    verdict=$(files "$key")
    [ "$verdict" = exact ] || fail "${title[$name]}, $(drive "$key"):$verdict"
  done
  printf '%-32s %7.2f s %7.2f s %13.3f  %s\n' "${title[$name]}" "${secs[$name@8]}" "${secs[$name]}" \
    "$(per_sector "$name@8")" "$(files "$name@8"), $(files "$name")"
  [ -n "${wanted[$name]:-}" ] || continue
  for track in 1 2; do
    line=$(read_line "$name@8" "$track")
    printf '    track %d: %s\n' "$track" "${line:-(no Read: line)}"
    pattern=${wanted[$name]}
    [ "$name$track" = flaky2 ] && pattern=$wanted_flaky_track2
    for key in "$name@8" "$name"; do
      [[ $(read_line "$key" "$track") =~ $pattern ]] ||
        fail "${title[$name]}, $(drive "$key"), track $track: the report says \"$(read_line "$key" "$track")\""
    done
  done
done
echo "(sectors/audio: sectors the drive transferred at speed=8 per sector of audio; -1: not counted)"

echo
echo "raw: the rip at speed=8 less its fixed pauses (${pauses[confirmed@8]} s) / the pass at speed=8"
echo "corrected: (the rip at speed=8 - without speed=) / (the pass at speed=8 - without speed=)"
# $1 the rip, $2 the pass it is set against, $3 the goal.
ratio() {
  local rip=$1 against=$2 limit=$3 raw corrected
  raw=$(calc "(${secs[$rip@8]} - ${pauses[$rip@8]}) / ${secs[$against@8]}")
  corrected=$(calc "(${secs[$rip@8]} - ${secs[$rip]}) / (${secs[$against@8]} - ${secs[$against]})")
  printf '%-56s raw %.3f, corrected %.3f; %s\n' "${title[$rip]} / ${title[$against]}:" \
    "$raw" "$corrected" "$(goal "$corrected" "$limit")"
}
ratio confirmed plain 1.10
ratio confirmed full 0.5
ratio unknown plain 2.1
ratio flaky plain 2.3
sectors() { # $1 the rip, $2 the goal
  printf '%-56s %.3f; %s\n' "${title[$1]}, sectors per audio sector:" "$(per_sector "$1@8")" \
    "$(goal "$(per_sector "$1@8")" "$2")"
}
sectors confirmed 1.05
sectors unknown 2.1
if [ ${#failures[@]} -gt 0 ]; then
  echo
  printf 'FAILED: %s\n' "${failures[@]}"
  exit 1
fi
