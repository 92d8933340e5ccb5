#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Builds the Debian package of the build in folder $1 with cpack and checks
# it as Debian does: its files (programs stripped, manual pages, metainfo,
# changelog and copyright), its declared dependencies, and lintian, which
# must report no error and no warning; every info-level tag it still gives
# must be named in the README in folder $2, where each is explained. Exits
# 77 (skipped) after the other checks where lintian is not installed, and
# where $3 is "instrumented": a sanitizer build's package is no one's to
# install, and lintian's view of its programs says nothing of the real ones.
set -euo pipefail

build=$1
source_dir=$2
# shellcheck source=scratch.sh
. "$(dirname "$0")/scratch.sh"

if ! command -v cpack >/dev/null || ! command -v dpkg-deb >/dev/null; then
  echo "cpack or dpkg-deb is missing; skipped"
  exit 77
fi
(cd "$scratch" && cpack --config "$build/CPackConfig.cmake" -B "$scratch/package" >/dev/null) ||
  fail "cpack"
deb=$(ls "$scratch"/package/velunor_*.deb)
contents=$(dpkg-deb -c "$deb")
for file in ./usr/bin/velunor ./usr/bin/velunor-batch \
            ./usr/share/applications/org.example.velunor.desktop \
            ./usr/share/icons/hicolor/scalable/apps/velunor.svg \
            ./usr/share/mime/packages/velunor-cda.xml \
            ./usr/share/metainfo/org.example.velunor.metainfo.xml \
            ./usr/share/man/man1/velunor.1.gz ./usr/share/man/man1/velunor-batch.1.gz \
            ./usr/share/doc/velunor/changelog.gz ./usr/share/doc/velunor/copyright; do
  grep -qF " $file" <<<"$contents" || fail "the package lacks $file"
done

depends=$(dpkg-deb -f "$deb" Depends)
for package in lame musepack-tools libqt6widgets6 libcdio libavcodec libavformat; do
  grep -qF "$package" <<<"$depends" || fail "the package does not depend on $package: $depends"
done
[ "$(dpkg-deb -f "$deb" Recommends)" = xwayland ] || fail "the package does not recommend xwayland"
[ "$(dpkg-deb -f "$deb" Version)" = "$(sed -n 's/^velunor (\([^)]*\)).*/\1/p;q' "$source_dir/data/changelog")" ] ||
  fail "the package's version is not the changelog's newest"
description=$(dpkg-deb -f "$deb" Description)
[ "$(wc -l <<<"$description")" -ge 4 ] || fail "the package's description has no extended part: $description"

unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
for program in velunor velunor-batch; do
  file -b "$unpacked/usr/bin/$program" | grep -q ', stripped' || fail "$program is not stripped"
done
# Debian reads the copyright file in the machine-readable format: a header
# naming the format, then paragraphs, each licence named in one of them.
copyright=$unpacked/usr/share/doc/velunor/copyright
head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "the copyright file does not name its format"
for license in $(sed -n 's/^License: //p' "$copyright" | tr ' ' '\n' | grep -vx 'and\|or' | sort -u); do
  grep -qx "License: $license" "$copyright" || fail "the copyright file names $license but does not give it"
done
zcat "$unpacked/usr/share/doc/velunor/changelog.gz" | head -n 1 | grep -q "^velunor ($(dpkg-deb -f "$deb" Version))" ||
  fail "the changelog does not start with the package's version"

if ! command -v lintian >/dev/null; then
  echo "lintian is missing; its check skipped"
  exit 77
fi
if [ "${3:-}" = instrumented ]; then
  echo "a sanitizer build; lintian's check skipped"
  exit 77
fi
report=$(lintian --display-info "$deb" 2>/dev/null) || true
echo "$report"
if grep -E '^(E|W):' <<<"$report"; then
  fail "lintian reports errors or warnings"
fi
while read -r tag; do
  grep -qF "\`$tag\`" "$source_dir/README.md" || fail "the README does not explain lintian's $tag"
done < <(sed -n 's/^I: [^ ]* \([^ ]*\).*/\1/p' <<<"$report" | sort -u)
echo "package: passed"
