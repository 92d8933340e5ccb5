#!/usr/bin/env bash
# What asking MusicBrainz costs a run's wall time: a five-track image ripped
# to MP3 (in-process, no person) with MusicBrainz and the Cover Art Archive
# at 127.0.0.1 refusing connections (the baseline: no network), answering
# at once with a release and its cover, and never answering. Prints each
# wall time and its difference to the baseline. Goals: answering at once
# costs nothing beyond the machine's noise (the answer is there before the
# first track is encoded); never answering costs at most the look-ups'
# limit (4 s).
#
# Usage: bench/musicbrainz_lookup_cost.sh [BUILD_DIR]
set -euo pipefail
build=$(realpath "${1:-build}")
here=$(mktemp -d)
servers=()
trap 'kill "${servers[@]}" 2>/dev/null || true; rm -rf "$here"' EXIT
python=/usr/bin/python3

# Five tracks of ten seconds.
"$build/tests/fixtures/velunor-disc-image" "$here/disc.cue" --tracks 750,750,750,750,750 >/dev/null
mkdir -p "$here/www" "$here/out"

# Starts a server in the background; its first line of output is its port.
start_server() {
  local log=$1
  shift
  "$@" >"$log" 2>&1 &
  servers+=($!)
  for _ in $(seq 100); do
    [ -s "$log" ] && break
    sleep 0.05
  done
  head -n 1 "$log" | grep -o '[0-9]*$'
}

# A static server of $here/www that logs each request.
static_port=$(start_server "$here/static.log" "$python" -u -c '
import http.server, sys
class Quiet(http.server.SimpleHTTPRequestHandler):
    def log_message(self, format, *args):
        sys.stdout.write("GET " + self.path + "\n")
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), lambda *a: Quiet(*a, directory=sys.argv[1]))
print("port", server.server_address[1])
server.serve_forever()
' "$here/www")
# A server that takes every connection and never answers.
silent_port=$(start_server "$here/silent.log" "$python" -u -c '
import socket
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
print("port", s.getsockname()[1])
held = []
while True:
    held.append(s.accept())
')

# Rips the disc to MP3 with MusicBrainz and the cover archive at $1; the
# wall time.
rip() {
  rm -rf "$here/out" && mkdir "$here/out"
  VELUNOR_MUSICBRAINZ_URL=$1 VELUNOR_COVERART_URL=$1/caa TMPDIR="$here" \
    "$build/bench/velunor-rip-benchmark" "$here/disc.cue" "$here/out" mp3 2>/dev/null |
    grep -o 'wall=[0-9.]*' | cut -d= -f2
}

# A first run asks the static server, which knows nothing yet: its log
# names the disc ID the program computed.
rip "http://127.0.0.1:$static_port" >/dev/null
disc_id=$(grep -o '/ws/2/discid/[^?]*' "$here/static.log" | head -n 1 | cut -d/ -f5)
[ -n "$disc_id" ] || { echo "no look-up seen" >&2; exit 1; }
release=4e3bd1d0-6a4f-4b3c-9f2e-0c5d8a7b6e51
mkdir -p "$here/www/ws/2/discid" "$here/www/caa/release/$release"
"$python" - "$disc_id" "$release" >"$here/www/ws/2/discid/$disc_id" <<'PYTHON'
import json, sys
disc, release = sys.argv[1:]
credit = [{"name": "Bench Band", "joinphrase": "", "artist": {"id": "a74b1b7f-71a5-4011-9441-d0b5e4122711", "name": "Bench Band"}}]
tracks = [{"id": "t%d" % i, "position": i, "number": str(i), "title": "Song %d" % i, "artist-credit": credit,
           "recording": {"id": "r%d" % i, "title": "Song %d" % i, "isrcs": []}} for i in range(1, 6)]
print(json.dumps({"id": disc, "releases": [{"id": release, "title": "Bench Album", "date": "2020",
      "artist-credit": credit, "release-group": {"id": "g"},
      "media": [{"position": 1, "track-count": 5, "discs": [{"id": disc}], "tracks": tracks}]}]}))
PYTHON
ffmpeg -v error -f lavfi -i color=green:s=500x500 -frames 1 -f mjpeg "$here/www/caa/release/$release/front-500"

baseline=$(rip "http://127.0.0.1:9")
answering=$(rip "http://127.0.0.1:$static_port")
album=$(ffprobe -v error -show_entries format_tags=album -of csv=p=0 "$here/out/Track01.mp3")
[ "$album" = "Bench Album" ] || { echo "the answer did not reach the tags: '$album'" >&2; exit 1; }
silent=$(rip "http://127.0.0.1:$silent_port")

calc() { awk "BEGIN { printf \"%.3f\", $1 }"; }
printf 'five tracks to MP3: no network %.2f s; MusicBrainz answering at once %.2f s (%+.2f s); never answering %.2f s (%+.2f s, limit 4 s)\n' \
  "$baseline" "$answering" "$(calc "$answering - $baseline")" "$silent" "$(calc "$silent - $baseline")"
