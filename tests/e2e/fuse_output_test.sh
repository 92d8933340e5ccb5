#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# A rip through the real windows into a folder on an exFAT USB stick as
# Debian mounts it without the kernel's driver: an image through exfat-fuse
# on a loop device, a file system with neither a rename that refuses to
# replace nor hard links, and with names that ignore letter case. Every
# selected track must arrive byte for byte, and an earlier track01.wav
# there must stay as it was. Run inside tests/app/run_under_xvfb.sh as
#   fuse_output_test.sh VELUNOR DISC_IMAGE_TOOL
# The mount lives in a mount namespace of its own, which the script enters
# first; it exits 77 (skipped) where that or a part of the stick is missing.
set -euo pipefail

PATH=$PATH:/usr/sbin:/sbin
if [ "${1:-}" != --in-namespace ]; then
  for tool in unshare losetup mkfs.exfat mount.exfat-fuse; do
    command -v "$tool" >/dev/null || { echo "fuse_output_test: no $tool; skipped"; exit 77; }
  done
  if [ "$(id -u)" -ne 0 ] || [ ! -w /dev/fuse ] || [ ! -w /dev/loop-control ]; then
    echo "fuse_output_test: not root, or no /dev/fuse or loop devices; skipped"
    exit 77
  fi
  unshare --mount --propagation private true 2>/dev/null ||
    { echo "fuse_output_test: no mount namespace of our own; skipped"; exit 77; }
  exec unshare --mount --propagation private "$0" --in-namespace "$@"
fi
shift
velunor=$1
disc_image=$2
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=../../scripts/velunor_walk.sh
. "$here/../../scripts/velunor_walk.sh"

scratch=$(mktemp -d)
stick=$scratch/stick
velunor_pid=
finish() {
  if [ -n "$velunor_pid" ] && kill -0 "$velunor_pid" 2>/dev/null; then
    kill -KILL "$velunor_pid" 2>/dev/null || true
  fi
  # The loop device goes with the exfat-fuse program, once the mount is gone.
  umount -l "$stick" 2>/dev/null || true
  rm -rf "$scratch"
}
trap finish EXIT
fail() {
  echo "FAILED: $*" >&2
  exit 1
}
mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/discs" "$stick"
mkdir -m 700 "$scratch/run"

# The stick: 32 MiB of exFAT, with an earlier rip of the first track on it
# under a lower-case name.
truncate -s 32M "$scratch/stick.img"
mkfs.exfat "$scratch/stick.img" >/dev/null
device=$(losetup --find --show "$scratch/stick.img")
mount.exfat-fuse "$device" "$stick" 2>/dev/null || { losetup --detach "$device"; fail "mount.exfat-fuse"; }
# Detached at once: the device stays while exfat-fuse holds it open.
losetup --detach "$device"
grep -q " $stick fuseblk " /proc/mounts || fail "the stick is not mounted"
mkdir "$stick/Music"
printf 'an earlier rip, not to be touched\n' >"$stick/Music/track01.wav"
earlier=$(md5sum <"$stick/Music/track01.wav")

# Three tracks of the fixture's sector pattern; the first and third are
# ripped.
lengths=(150 225 300)
"$disc_image" "$scratch/discs/disc.cue" --tracks "$(IFS=,; echo "${lengths[*]}")" >/dev/null
(cd "$scratch" && HOME=$scratch/home TMPDIR=$scratch/tmp XDG_RUNTIME_DIR=$scratch/run \
   LANG=C.UTF-8 VELUNOR_CD_IMAGES=$scratch/discs/disc.cue exec "$velunor") &
velunor_pid=$!
main=$(walk_wait_window "$walk_main_title") || fail "no main window"
sleep 0.5
walk_select_tracks "$main" 0 2
walk_choose_format "$main" "WAV - Wave"
walk_press_start "$main"
walk_give_folder "$stick/Music" 'Find Directory' || fail "folder requester"

# The run ends with a new main window once both tracks are done.
want=$(printf '%s\n' 'Track01[1].wav' Track03.wav track01.wav)
for ((tries = 0; tries < 600; tries++)); do
  have=$(ls "$stick/Music")
  if [ "$have" = "$want" ] && [ -z "$(xdotool search --onlyvisible --name '^Extracting' 2>/dev/null)" ]; then
    break
  fi
  sleep 0.1
done
[ "$have" = "$want" ] || fail "the stick holds [$(tr '\n' ' ' <<<"$have")], not [$(tr '\n' ' ' <<<"$want")]"

main=$(walk_wait_window "$walk_main_title") || fail "no main window after the run"
walk_close_box "$main"
status=0
wait "$velunor_pid" || status=$?
velunor_pid=
[ "$status" -eq 0 ] || fail "velunor ended with status $status"

[ "$(md5sum <"$stick/Music/track01.wav")" = "$earlier" ] || fail "the earlier track01.wav changed"
# Each file: the 44-byte header, then exactly the track's sectors of the bin.
check_track() {
  local file=$1 first=$2 count=$3
  [ "$(stat -c %s "$file")" -eq $((44 + count * 2352)) ] || fail "$file has $(stat -c %s "$file") bytes"
  cmp <(tail -c +45 "$file") \
      <(tail -c +$((first * 2352 + 1)) "$scratch/discs/disc.bin" | head -c $((count * 2352))) ||
    fail "$file does not hold the track's sectors"
  echo "$file: $count sectors, byte for byte"
}
check_track "$stick/Music/Track01[1].wav" 0 "${lengths[0]}"
check_track "$stick/Music/Track03.wav" $((lengths[0] + lengths[1])) "${lengths[2]}"
echo "fuse_output: passed"
