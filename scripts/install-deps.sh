#!/usr/bin/env bash
# Installs every Debian package Velunor needs to build, run and test.
# Safe to run again: apt-get skips what is already there, and the package
# lists are fetched only when something is actually missing.
set -euo pipefail

packages=(
  # language, build
  g++ cmake make libgtest-dev pkg-config
  # the style check (scripts/check_style.sh)
  clang-format shellcheck
  # libFuzzer targets (tests/fuzz)
  clang libclang-rt-14-dev
  # windows, controls, dialogs, images, fonts, locale
  qt6-base-dev qt6-qpa-plugins qt6-translations-l10n
  # CD drives and disc images, verified audio reads, MusicBrainz disc IDs
  libcdio-dev libiso9660-dev libcdio-paranoia-dev libdiscid-dev
  # encoders carried in the payload, and the libraries of our AAC encoder
  lame musepack-tools flac opus-tools libavcodec-dev libavformat-dev libavutil-dev libswresample-dev
  # tags in the output files
  libtag1-dev
  # MusicBrainz answers (JSON); gzip-compressed answers
  nlohmann-json3-dev zlib1g-dev
  # test oracles
  sox ffmpeg bchunk cd-paranoia libcdio-utils genisoimage python3-mutagen
  # output folders on FUSE mounts for tests: an exFAT stick image through
  # exfat-fuse on a loop device, and a small FUSE file system of our own
  exfat-fuse exfatprogs fuse3 libfuse3-dev
  # a real display for tests
  xvfb openbox xdotool wmctrl x11-utils imagemagick
  # a Wayland session for tests: velunor must go through XWayland even
  # where Qt could draw on Wayland itself
  weston xwayland qt6-wayland
  # checking the installed desktop entry; building the .deb
  desktop-file-utils dpkg-dev
  # checking the package, its metainfo and its manual pages as Debian does
  lintian appstream man-db bsdextrautils file
  # fonts and locales so the windows render real text
  fonts-dejavu-core locales
)

if [ "$(id -u)" -eq 0 ]; then
  as_root=()
else
  as_root=(sudo)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  "${as_root[@]}" apt-get update
  "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
fi
