#!/usr/bin/env bash
# shellcheck source-path=SCRIPTDIR
# Installs the build in folder $1 into a temporary prefix and checks what a
# desktop needs there: velunor with its batch interpreter beside it, a menu
# entry that desktop-file-validate accepts, the icon in the hicolor theme,
# the MIME type of *.cda, the software centres' metainfo that appstreamcli
# accepts without a warning, and manual pages that man reads without a
# warning and that name every VELUNOR_ variable the program reads (the
# sources in folder $2 say which).
set -euo pipefail

build=$1
source_dir=$2
# shellcheck source=scratch.sh
. "$(dirname "$0")/scratch.sh"

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

for program in bin/velunor bin/velunor-batch; do
  [ -x "$prefix/$program" ] || fail "$program is not installed as a program"
  if ldd "$prefix/$program" | grep -q 'not found'; then
    fail "$program misses a library: $(ldd "$prefix/$program" | grep 'not found')"
  fi
done

desktop=$prefix/share/applications/org.example.velunor.desktop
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

metainfo=$prefix/share/metainfo/org.example.velunor.metainfo.xml
[ -f "$metainfo" ] || fail "no metainfo"
grep -qF '<launchable type="desktop-id">org.example.velunor.desktop</launchable>' "$metainfo" ||
  fail "the metainfo does not launch the installed desktop entry"
grep -qF "<release version=\"$(sed -n 's/^velunor (\([^)]*\)).*/\1/p;q' "$source_dir/data/changelog")\"" "$metainfo" ||
  fail "the metainfo has no release entry for the changelog's newest version"
if command -v appstreamcli >/dev/null; then
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo or warns"
  # The whole prefix as a software centre reads it: the metainfo with the
  # desktop entry it launches.
  appstreamcli validate-tree --no-net "$prefix" || fail "appstreamcli rejects the installed tree or warns"
fi

# The VELUNOR_ variables the program and its extractor read, by the names
# their sources give them; the simulated drives' one belongs to the test
# library, which the page describes too.
variables=$(grep -rhoE '"VELUNOR_[A-Z_]+"' "$source_dir"/{platform,accurate,base,cdda,extractor,encoders,tags,drives,app,pipeline,program} |
  tr -d '"' | sort -u)
[ -n "$variables" ] || fail "no VELUNOR_ variable found in the sources"
variables+=$'\nVELUNOR_SIMULATED_DRIVES'
for page in velunor velunor-batch; do
  file=$prefix/share/man/man1/$page.1.gz
  [ -f "$file" ] || fail "no manual page $page.1.gz"
  warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -E UTF-8 -l "$file" 2>&1 >/dev/null)
  [ -z "$warnings" ] || fail "man warns about $page.1: $warnings"
  text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -E UTF-8 -l "$file" 2>/dev/null | col -b)
  for section in NAME SYNOPSIS DESCRIPTION 'EXIT STATUS'; do
    grep -qx "$section" <<<"$text" || fail "$page.1 has no $section section"
  done
  if [ "$page" = velunor ]; then
    for variable in $variables; do
      grep -qw "$variable" <<<"$text" || fail "velunor.1 does not describe $variable"
    done
  fi
done

echo "install: passed"
