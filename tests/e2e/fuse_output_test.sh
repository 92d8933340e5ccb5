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

walk_begin
stick=$scratch/stick
mkdir "$stick"
# The loop device goes with the exfat-fuse program, once the mount is gone.
walk_case_cleanup() {
  umount -l "$stick" 2>/dev/null || true
}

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
walk_start_velunor VELUNOR_CD_IMAGES="$scratch/discs/disc.cue"
walk_rip "WAV - Wave" "$stick/Music" 0 2
# The run ends with a new main window once both tracks are done.
walk_wait_for_files "$stick/Music" 'Track01[1].wav' Track03.wav track01.wav
walk_stop_velunor

[ "$(md5sum <"$stick/Music/track01.wav")" = "$earlier" ] || fail "the earlier track01.wav changed"
walk_expect_sectors "$stick/Music/Track01[1].wav" "$scratch/discs/disc.bin" "${lengths[0]}" 0
walk_expect_sectors "$stick/Music/Track03.wav" "$scratch/discs/disc.bin" "${lengths[2]}" $((lengths[0] + lengths[1]))
echo "fuse_output: passed"
