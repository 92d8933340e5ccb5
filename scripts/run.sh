#!/usr/bin/env bash
# Installs what Velunor needs, builds it, writes a small demo disc (five
# short tracks of quiet tones) into build/demo and starts Velunor with that
# disc as drive D: and an empty drive E:. Needs a desktop: without a display
# it says so and exits with status 1. VELUNOR_BUILD_DIR names another build
# folder than build/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "run.sh: no display (neither DISPLAY nor WAYLAND_DISPLAY is set);" \
       "Velunor shows a window and needs a desktop to run on." >&2
  exit 1
fi

bash scripts/install-deps.sh

build=${VELUNOR_BUILD_DIR:-$root/build}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELUNOR_WERROR=ON
targets=(velunor velunor-disc-image)
# The batch interpreter that the shell's open action runs, once it exists.
if cmake --build "$build" --target help | grep -q '\bvelunor-batch\b'; then
  targets+=(velunor-batch)
fi
cmake --build "$build" -j"$(nproc)" --target "${targets[@]}"

# The demo disc: 20, 15, 25, 18 and 22 seconds, each track its own pitch.
# E: names a sheet that does not exist: a drive with no disc in it.
demo=$build/demo
mkdir -p "$demo"
"$build/tests/fixtures/velunor-disc-image" "$demo/demo.cue" --tracks 1500,1125,1875,1350,1650 --tone
rm -f "$demo/absent.cue"

cd "$demo"
export VELUNOR_CD_IMAGES=$demo/demo.cue:$demo/absent.cue
# The type name of the track entries comes from the MIME type the build
# registered in build/share.
export XDG_DATA_DIRS=$build/share:${XDG_DATA_DIRS:-/usr/local/share:/usr/share}
exec "$build/app/velunor"
