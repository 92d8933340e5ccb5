# shellcheck shell=bash
# The walk_ settings below are read by the scripts that source this file.
# shellcheck disable=SC2034
# Bash functions that work Velunor's real windows as a person would: mouse
# clicks and keys through xdotool, close boxes through the window manager
# (wmctrl). Sourced by scripts/run.sh for the demo walk-through and by the
# end-to-end tests in tests/e2e, whose common set-up (scratch folder,
# clean-up at exit, fail, starting and closing velunor, waiting for a run's
# files) is at the end. Needs a running X display with a window manager;
# every wait gives up after a generous time and returns 1.
#
# Places are layout points of the main window's client area, taken from
# its layout (scaled by walk_scale below):
# the track list's first row, the drop-down lists, the buttons.

# Every Velunor the walks start asks the rip databases and MusicBrainz at
# 127.0.0.1 only, where nothing answers, unless a test has named a server of
# its own.
export VELUNOR_ACCURATERIP_URL=${VELUNOR_ACCURATERIP_URL:-http://127.0.0.1:9}
export VELUNOR_CTDB_URL=${VELUNOR_CTDB_URL:-http://127.0.0.1:9}
export VELUNOR_CTDB_PARITY_URL=${VELUNOR_CTDB_PARITY_URL:-http://127.0.0.1:9}
export VELUNOR_MUSICBRAINZ_URL=${VELUNOR_MUSICBRAINZ_URL:-http://127.0.0.1:9}
export VELUNOR_COVERART_URL=${VELUNOR_COVERART_URL:-http://127.0.0.1:9}

walk_main_title='Velunor v1.1'
walk_first_row_x=60
walk_first_row_y=37
walk_row_height=18
walk_drive_box_x=106
walk_format_box_x=285
walk_bit_rate_box_x=460
walk_buttons_y=430
walk_refresh_x=519
walk_settings_x=549
walk_start_x=604
# The unit drop-down and OK of the Settings dialog.
walk_unit_box_x=65
walk_unit_box_y=28
walk_unit_ok_x=147
walk_unit_ok_y=28

# Runs $2... every tenth of a second until it succeeds; returns 1 when it
# has not after $1 seconds.
walk_wait_until() {
  local seconds=$1 tries=0
  shift
  until "$@"; do
    [ "$tries" -lt $((seconds * 10)) ] || return 1
    sleep 0.1
    tries=$((tries + 1))
  done
}

# True when a visible window's title matches the extended regular
# expression $1; walk_found is then the first such window's id.
walk_window_found() {
  walk_found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1)
  [ -n "$walk_found" ]
}

# Prints the id of the first visible window whose title matches $1,
# waiting up to $2 seconds (default 60).
walk_wait_window() {
  local seconds=${2:-60}
  if ! walk_wait_until "$seconds" walk_window_found "$1"; then
    echo "walk: no window titled /$1/ after ${seconds}s" >&2
    return 1
  fi
  echo "$walk_found"
}

# True when no visible window's title matches $1.
walk_no_window() {
  ! walk_window_found "$1"
}

# Waits up to $2 seconds (default 60) until no visible window's title
# matches $1.
walk_wait_no_window() {
  local seconds=${2:-60}
  if ! walk_wait_until "$seconds" walk_no_window "$1"; then
    echo "walk: a window titled /$1/ is still there after ${seconds}s" >&2
    return 1
  fi
}

# The titles of all visible windows, one a line.
walk_window_titles() {
  local id
  for id in $(xdotool search --onlyvisible --name '.' 2>/dev/null); do
    xdotool getwindowname "$id" 2>/dev/null
  done
}

# Layout points are multiplied by walk_scale, the whole-number scale of
# the windows (QT_SCALE_FACTOR), to give screen pixels.
walk_scale=${QT_SCALE_FACTOR:-1}

# Clicks at screen pixel ($2, $3) of window $1's client area.
walk_click_pixel() {
  xdotool mousemove --window "$1" "$2" "$3" click 1
  sleep 0.2
}

# Clicks at layout point ($2, $3) of window $1.
walk_click() {
  walk_click_pixel "$1" $(($2 * walk_scale)) $(($3 * walk_scale))
}

# The same with Ctrl held down.
walk_ctrl_click() {
  xdotool mousemove --window "$1" $(($2 * walk_scale)) $(($3 * walk_scale)) keydown ctrl click 1 keyup ctrl
  sleep 0.2
}

# Selects the track list rows $2... (0 for the first track) of main window
# $1: the first with a plain click, the others with Ctrl+click.
walk_select_tracks() {
  local window=$1 first=1 row
  shift
  for row in "$@"; do
    local y=$((walk_first_row_y + row * walk_row_height))
    if [ "$first" -eq 1 ]; then
      walk_click "$window" "$walk_first_row_x" "$y"
      first=0
    else
      walk_ctrl_click "$window" "$walk_first_row_x" "$y"
    fi
  done
}

# Opens the drop-down list at layout point ($2, $3) of window $1 with a
# click and clicks its item number $4 (0 for the first) of $5 items. The
# opened list is a window of its own, the one of the program's windows that
# was not on screen before the click; its items share its height evenly.
walk_choose_item() {
  local window=$1 x=$2 y=$3 index=$4 count=$5 pid before popup="" tries=0
  # Set by xdotool's --shell output; only the size is read.
  # shellcheck disable=SC2034
  local WIDTH HEIGHT X Y SCREEN WINDOW
  pid=$(xdotool getwindowpid "$window") || return 1
  before=$(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort)
  walk_click "$window" "$x" "$y"
  while [ -z "$popup" ]; do
    if [ "$tries" -ge 300 ]; then
      echo "walk: no list opened at ($x, $y) of window $window" >&2
      return 1
    fi
    sleep 0.1
    tries=$((tries + 1))
    popup=$(comm -13 <(echo "$before") <(xdotool search --onlyvisible --pid "$pid" 2>/dev/null | sort) |
      head -n 1)
  done
  eval "$(xdotool getwindowgeometry --shell "$popup")"
  # A click on the item under the pointer right after the list opened would
  # be taken for the end of the opening click; a person is slower.
  sleep 0.5
  walk_click_pixel "$popup" $((WIDTH / 2)) $(((2 * index + 1) * HEIGHT / (2 * count)))
  walk_wait_gone "$popup" 30
}

# Waits up to $2 seconds until window $1 is no longer on screen.
walk_wait_gone() {
  if ! walk_wait_until "$2" walk_off_screen "$1"; then
    echo "walk: window $1 is still on screen after $2s" >&2
    return 1
  fi
}

# True when window $1 is not (or no longer) on screen.
walk_off_screen() {
  ! xdotool search --onlyvisible --pid "$(xdotool getwindowpid "$1" 2>/dev/null || echo 0)" 2>/dev/null |
    grep -qx "$1"
}

# The item numbers of the format and bit-rate lists, in the lists' order.
walk_format_index() {
  case $1 in
    AAC*) echo 0 ;;
    MP3*) echo 1 ;;
    MPC*) echo 2 ;;
    WAV*) echo 3 ;;
    FLAC*) echo 4 ;;
    OPUS*) echo 5 ;;
    *) echo "walk: unknown format $1" >&2; return 1 ;;
  esac
}
walk_bit_rate_index() {
  local i=0 rate
  for rate in 64 96 128 160 192 224 256 288 320; do
    if [ "$rate" = "$1" ]; then
      echo "$i"
      return 0
    fi
    i=$((i + 1))
  done
  echo "walk: unknown bit rate $1" >&2
  return 1
}

# Chooses format $2 ("MP3 - Mpeg Layer3") and, when given, bit rate $3 in
# main window $1. The bit-rate list is disabled for WAV, AAC, MPC and FLAC.
walk_choose_format() {
  walk_choose_item "$1" "$walk_format_box_x" "$walk_buttons_y" "$(walk_format_index "$2")" 6 || return 1
  if [ -n "${3:-}" ]; then
    walk_choose_item "$1" "$walk_bit_rate_box_x" "$walk_buttons_y" "$(walk_bit_rate_index "$3")" 9
  fi
}

# Chooses drive $2 (a letter, E) in the drive box of main window $1, which
# lists $3 drives from D: on. Nothing changes on show until Refresh.
walk_choose_drive() {
  local letter=$2
  walk_choose_item "$1" "$walk_drive_box_x" "$walk_buttons_y" \
    $(($(printf '%d' "'$letter") - $(printf '%d' "'D"))) "$3"
}

walk_press_start() { walk_click "$1" "$walk_start_x" "$walk_buttons_y"; }
walk_press_refresh() { walk_click "$1" "$walk_refresh_x" "$walk_buttons_y"; }
walk_press_settings() { walk_click "$1" "$walk_settings_x" "$walk_buttons_y"; }

# True when a visible main window other than window $1 is on screen;
# walk_found is then its id.
walk_other_main_window() {
  walk_found=$(xdotool search --onlyvisible --name "$walk_main_title" 2>/dev/null | grep -vx "$1" | head -n 1)
  [ -n "$walk_found" ]
}

# Presses Refresh in main window $1, which builds the window anew, and
# waits up to $2 seconds (default 60) for the new one; prints its id. The
# old window may linger a moment, and clicks on it would be lost.
walk_refresh() {
  local seconds=${2:-60}
  walk_press_refresh "$1"
  if ! walk_wait_until "$seconds" walk_other_main_window "$1"; then
    echo "walk: the main window was not built anew ${seconds}s after Refresh" >&2
    return 1
  fi
  echo "$walk_found"
}

# True when window $1 is the window that has the keyboard.
walk_has_focus() {
  [ "$(xdotool getactivewindow 2>/dev/null)" = "$1" ]
}

# Waits for the folder requester titled $2 and gives it folder $1: the path
# goes into its "Directory:" line, then Return. A relative $1 is made
# absolute here, against the caller's working directory, since the
# requester would read it against its own current folder. With $3 set, a
# screenshot of the requester goes to that file first.
walk_give_folder() {
  local folder=$1 title=$2 shot=${3:-} window
  case $folder in
    /*) ;;
    *) folder=$(pwd)/${folder#./} ;;
  esac
  window=$(walk_wait_window "$title" 60) || return 1
  sleep 0.5
  if [ -n "$shot" ]; then
    walk_settled_screenshot "$window" "$shot" framed || return 1
  fi
  # Typed keys go to the window that has the keyboard: the requester, once
  # the window manager has given it the focus.
  xdotool windowactivate --sync "$window" 2>/dev/null || true
  if ! walk_wait_until 30 walk_has_focus "$window"; then
    echo "walk: the requester $window never got the keyboard" >&2
    return 1
  fi
  xdotool key --window "$window" ctrl+a
  xdotool type --delay 5 "$folder"
  sleep 0.2
  xdotool key Return
  walk_wait_no_window "$title" 60
}

# Closes window $1 through its close box, as the window manager does.
walk_close_box() {
  wmctrl -i -c "$1"
}

# Writes a PNG of window $1 to file $2: its client area alone, or with
# $3 = framed, with the title bar and border the window manager drew.
walk_screenshot() {
  if [ "${3:-}" = framed ]; then
    # Cut from the whole screen: import -frame grabs the server and can hang
    # when the window goes away meanwhile, as a progress window does.
    local info x y width height left=0 right=0 top=0 bottom=0 extents
    info=$(xwininfo -id "$1") || return 1
    x=$(sed -n 's/.*Absolute upper-left X: *//p' <<<"$info")
    y=$(sed -n 's/.*Absolute upper-left Y: *//p' <<<"$info")
    width=$(sed -n 's/.*Width: *//p' <<<"$info")
    height=$(sed -n 's/.*Height: *//p' <<<"$info")
    extents=$(xprop -id "$1" _NET_FRAME_EXTENTS 2>/dev/null | sed -n 's/.*= *//p' | tr -d ' ')
    if [ -n "$extents" ]; then
      IFS=, read -r left right top bottom <<<"$extents"
    fi
    import -window root -crop "$((width + left + right))x$((height + top + bottom))+$((x - left))+$((y - top))" \
      +repage "$2"
  else
    import -window "$1" "$2"
  fi
}

# Writes a PNG of window $1 to file $2, as walk_screenshot does (with
# $3 = framed, its frame too), once two looks a moment apart agree, so that
# a window still being painted is not taken for the finished one; returns 1
# when it has not settled after ten seconds.
walk_settled_screenshot() {
  local window=$1 file=$2 framed=${3:-} last now tries=0
  walk_screenshot "$window" "$file" "$framed" || return 1
  now=$(convert "$file" rgb:- | md5sum)
  while [ "$now" != "${last:-}" ]; do
    if [ "$tries" -ge 30 ]; then
      echo "walk: window $window does not settle" >&2
      return 1
    fi
    sleep 0.3
    last=$now
    walk_screenshot "$window" "$file" "$framed" || return 1
    now=$(convert "$file" rgb:- | md5sum)
    tries=$((tries + 1))
  done
}

# Picks unit $2 of $4 units for the drive on show in the Settings dialog of
# main window $1 (titled $3) and confirms with OK.
walk_choose_unit() {
  local window=$1 unit=$2 title=$3 count=$4 dialog
  walk_press_settings "$window"
  dialog=$(walk_wait_window "^$title\$") || return 1
  sleep 0.3
  walk_choose_item "$dialog" "$walk_unit_box_x" "$walk_unit_box_y" "$unit" "$count" || return 1
  walk_click "$dialog" "$walk_unit_ok_x" "$walk_unit_ok_y"
  walk_wait_no_window "^$title\$" 60
}

# Prints the seconds of audio in file $1: decoded to 16-bit stereo at
# 44.1 kHz, its bytes counted (the container's own duration field is wrong
# for Musepack).
walk_decoded_seconds() {
  local bytes
  bytes=$(ffmpeg -v error -i "$1" -f s16le -ac 2 -ar 44100 - | wc -c)
  awk -v b="$bytes" 'BEGIN { printf "%.3f\n", b / 176400 }'
}

# ---------------------------------------------------------------------------
# A case's set-up, shared by the end-to-end tests. A case sets velunor (the
# program to start) and calls walk_begin; the functions below keep their
# state in scratch, velunor_pid and main.

# Qt's own folder requester, titled by Qt in the desktop's language, and
# the progress windows' titles in either language.
walk_folder_title='Find Directory|Verzeichnis'
walk_progress_pattern='^(Extracting|Extrahiere)\.\.\.'
# The desktop's language velunor starts in; the no-disc picture and every
# text follow it.
walk_language=C.UTF-8
# Where velunor's standard error goes when set; else to the case's own.
walk_velunor_stderr=

# Makes the scratch folder $scratch with velunor's own home, TMPDIR (where
# its WorkDir lands), a private runtime folder and discs/ for the disc
# images. At exit a velunor still running is killed, walk_case_cleanup runs
# where the case defines it, and the scratch folder goes.
walk_begin() {
  scratch=$(mktemp -d)
  velunor_pid=
  trap walk_end EXIT
  mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/discs"
  mkdir -m 700 "$scratch/run"
}

walk_end() {
  if [ -n "${velunor_pid:-}" ] && kill -0 "$velunor_pid" 2>/dev/null; then
    kill -KILL "$velunor_pid" 2>/dev/null || true
  fi
  if declare -F walk_case_cleanup >/dev/null; then
    walk_case_cleanup
  fi
  rm -rf "$scratch"
}

# Ends the case as failed, with message $* and velunor's standard error
# where walk_velunor_stderr kept it.
fail() {
  echo "FAILED: $*" >&2
  if [ -n "$walk_velunor_stderr" ] && [ -s "$walk_velunor_stderr" ]; then
    echo "velunor's standard error:" >&2
    cat "$walk_velunor_stderr" >&2
  fi
  exit 1
}

# Starts velunor in $scratch with its own home, TMPDIR and runtime folder,
# in language $walk_language and with the environment assignments $@
# (VELUNOR_CD_IMAGES=..., LD_PRELOAD=...), and sets main to its main window.
walk_start_velunor() {
  (
    cd "$scratch" || exit 1
    if [ -n "$walk_velunor_stderr" ]; then
      exec 2>"$walk_velunor_stderr"
    fi
    exec env -u LC_ALL -u LC_MESSAGES HOME="$scratch/home" TMPDIR="$scratch/tmp" \
      XDG_RUNTIME_DIR="$scratch/run" LANG="$walk_language" "$@" "${velunor:?the case names the program in velunor}"
  ) &
  velunor_pid=$!
  walk_find_main
  sleep 0.5
}

# Sets main to the main window: a run or Refresh may rebuild it as a new
# window.
walk_find_main() {
  main=$(walk_wait_window "$walk_main_title") || fail "no main window"
}

# Closes the main window through its close box and checks that velunor
# ends with status 0 (under the sanitizers: without a leak report).
walk_stop_velunor() {
  walk_find_main
  walk_close_box "$main"
  local status=0
  wait "$velunor_pid" || status=$?
  velunor_pid=
  [ "$status" -eq 0 ] || fail "velunor ended with status $status"
}

# Rips rows $3... of the disc on show in format $1 into folder $2 (made
# here): selects them, chooses the format, presses Start and gives the
# folder to the requester. Does not wait for the run.
walk_rip() {
  local format=$1 folder=$2
  shift 2
  mkdir -p "$folder"
  walk_find_main
  walk_select_tracks "$main" "$@"
  walk_choose_format "$main" "$format" || fail "choosing $format"
  walk_press_start "$main"
  walk_give_folder "$folder" "$walk_folder_title" || fail "folder requester"
}

# True while no progress window is on screen.
walk_no_progress_window() {
  walk_no_window "$walk_progress_pattern"
}

# The names in folder $1, sorted, one a line; the run's report
# (Velunor.log, Velunor[1].log, ...) is left out: the tracks are what the
# walks check.
walk_names_in() {
  find "$1" -mindepth 1 -maxdepth 1 ! -name 'Velunor.log' ! -name 'Velunor\[*\].log' -printf '%f\n' |
    sort
}

# True when folder $1 holds exactly the names $2... and no progress window
# is left.
walk_holds_files() {
  local folder=$1
  shift
  [ "$(walk_names_in "$folder")" = "$(printf '%s\n' "$@" | sort)" ] && walk_no_progress_window
}

# Waits up to five minutes until folder $1 holds exactly the names $2...
# and no progress window is left: the run has ended. A run of these short
# discs takes seconds; a sanitizer build on a busy machine, a minute.
walk_wait_for_files() {
  walk_wait_until 300 walk_holds_files "$@" ||
    fail "$1 holds [$(walk_names_in "$1" | tr '\n' ' ')], not [${*:2}]"
}

# Checks that WAV file $1 is a 44-byte header and then exactly the $3
# sectors of bin $2 from sector $4 on.
walk_expect_sectors() {
  local file=$1 bin=$2 count=$3 first=$4 size
  size=$(stat -c %s "$file") || fail "no $file"
  [ "$size" -eq $((44 + count * 2352)) ] || fail "$file has $size bytes, not $((44 + count * 2352))"
  cmp <(tail -c +45 "$file") <(dd if="$bin" bs=2352 skip="$first" count="$count" status=none) ||
    fail "$file is not sectors $first to $((first + count - 1)) of $bin"
  echo "$file: the image's sectors $first to $((first + count - 1))"
}

# Checks that file $1 decodes to $2 seconds, give or take $3.
walk_expect_seconds() {
  local seconds
  seconds=$(walk_decoded_seconds "$1")
  awk -v got="$seconds" -v want="$2" -v slack="$3" \
    'BEGIN { d = got - want; if (d < 0) d = -d; exit !(d <= slack) }' ||
    fail "$1 decodes to ${seconds}s, not $2s"
  echo "$1: ${seconds}s"
}
