#!/usr/bin/env bash
# Installs the build in folder $1 into a temporary prefix and checks what a
# desktop needs there: velunor with its batch interpreter beside it, a menu
# entry that desktop-file-validate accepts, the icon in the hicolor theme and
# the MIME type of *.cda. Then builds the Debian package and checks its
# files and declared dependencies.
set -euo pipefail

build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for program in bin/velunor bin/velunor-batch; do
  [ -x "$prefix/$program" ] || fail "$program is not installed as a program"
  if ldd "$prefix/$program" | grep -q 'not found'; then
    fail "$program misses a library: $(ldd "$prefix/$program" | grep 'not found')"
  fi
done

desktop=$prefix/share/applications/velunor.desktop
[ -f "$desktop" ] || fail "no desktop entry"
desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the entry"
for line in 'Name=Velunor' 'Exec=velunor' 'Icon=velunor' 'Categories=AudioVideo;Audio;'; do
  grep -qxF "$line" "$desktop" || fail "the desktop entry lacks $line"
done
grep -q '^Comment=.' "$desktop" || fail "the desktop entry has no Comment"

[ -f "$prefix/share/icons/hicolor/scalable/apps/velunor.svg" ] || fail "no icon in the hicolor theme"

mime=$prefix/share/mime
[ -f "$mime/packages/velunor-cda.xml" ] || fail "no MIME package"
if command -v update-mime-database >/dev/null; then
  update-mime-database "$mime"
  grep -q '^application/x-cda:\*\.cda$' "$mime/globs" || fail "the MIME type does not claim *.cda"
fi

if command -v cpack >/dev/null && command -v dpkg-deb >/dev/null; then
  (cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null) ||
    fail "cpack"
  deb=$(ls "$scratch"/package/velunor_*.deb)
  contents=$(dpkg-deb -c "$deb")
  for file in ./usr/bin/velunor ./usr/bin/velunor-batch ./usr/share/applications/velunor.desktop \
              ./usr/share/icons/hicolor/scalable/apps/velunor.svg \
              ./usr/share/mime/packages/velunor-cda.xml; do
    grep -qF " $file" <<<"$contents" || fail "the package lacks $file"
  done
  depends=$(dpkg-deb -f "$deb" Depends)
  for package in lame musepack-tools flac opus-tools libqt6widgets6 libcdio libavcodec libavformat; do
    grep -qF "$package" <<<"$depends" || fail "the package does not depend on $package: $depends"
  done
  [ "$(dpkg-deb -f "$deb" Recommends)" = xwayland ] || fail "the package does not recommend xwayland"
  echo "package depends on: $depends"
fi
echo "install: passed"
