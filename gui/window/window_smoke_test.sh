#!/usr/bin/env bash
# The windowed program end to end in a real window under a virtual X
# server: it opens a folder given as argument on the compress screen,
# compresses it when its Compress button is clicked, and the archive
# extracts with vorn to the same files; given the archive, it opens the
# extract screen, previews it, and extracts it again over the originals
# once "Replace existing files" is ticked; with no argument it opens the
# home screen; with a display that cannot be reached it says so and ends;
# --register makes a private MIME database know its archives. Every step
# waits for what the program reports (its log and frame lines on standard
# output), never for a clock. The screenshots of the screens are kept in
# the folder given as third argument.
#
#   window_smoke_test.sh VORN_GUI VORN SCREENSHOT_DIR
# Exits 77 (skipped) without xvfb-run, xdotool or ImageMagick's import.
set -euo pipefail
gui=$1
vorn=$2
shots=$3

for tool in xvfb-run xdotool import; do
  if ! command -v "$tool" >/dev/null; then
    echo "skipped: $tool is not installed"
    exit 77
  fi
done
if [[ -z "${VORN_GUI_UNDER_XVFB:-}" ]]; then
  exec xvfb-run -a -s "-screen 0 1280x900x24" env VORN_GUI_UNDER_XVFB=1 bash "$0" "$@"
fi

mkdir -p "$shots"
work=$(mktemp -d)
pid=
cleanup() {
  [[ -n "$pid" ]] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/in/docs" "$work/in/empty folder"
for i in $(seq 1 300); do echo "line $i of a small text for the window test"; done >"$work/in/docs/a.txt"
cp "$work/in/docs/a.txt" "$work/in/docs/copy.txt"
head -c 5000 /dev/urandom >"$work/in/noise.bin"

# Starts vorn_gui with the given arguments; its output goes to $log.
start() {
  log=$work/gui-$1.log
  clicks=0
  shift
  # Made here: the background job opens it only once it runs, and
  # wait_for may read it before that.
  : >"$log"
  VORN_GUI_ECHO_LOG=1 "$gui" "$@" >"$log" 2>&1 &
  pid=$!
}

# Waits until the program's output has a line matching the pattern; fails
# when the program ends first.
wait_for() {
  # grep's own status counts; tail ends with the program.
  if ! grep -q -m1 -E -- "$1" <(tail -n +1 -f --pid="$pid" "$log"); then
    echo "vorn_gui ended before printing: $1"
    cat "$log"
    exit 1
  fi
}

# Focuses the window (keyboard focus is where Dear ImGui reads the mouse)
# and clicks at x, y inside it; the program may end on this click.
click_only() {
  local window
  window=$(xdotool search --sync --pid "$pid" | head -n1)
  xdotool windowfocus --sync "$window"
  xdotool mousemove --window "$window" "$1" "$2"
  xdotool click 1
}

# Clicks at x, y and waits until the program has drawn the click through.
click() {
  click_only "$1" "$2"
  # Two clicks within one frame would merge: wait until the program says
  # this one was drawn through.
  clicks=$((clicks + 1))
  wait_for "^\\(click $clicks\\)$"
}

# Closes the window with its own close button; the program must exit 0.
close_window() {
  click_only "$(( $1 - 48 + 17 ))" 31
  local code=0
  wait "$pid" || code=$?
  pid=
  if [[ $code -ne 0 ]]; then
    echo "vorn_gui exited with $code"
    cat "$log"
    exit 1
  fi
}

# 1. Compress: the folder as argument opens the compress screen (740x640).
start compress "$work/in"
wait_for '^\(frame\) screen 1, 740x640$'
import -window root "$shots/compress.png"
click $(( 740 - 194 + 86 )) $(( 640 - 44 ))
wait_for '\] (Wrote |Error: )'
if ! grep -q '\] Wrote ' "$log"; then
  echo "compression failed:"
  cat "$log"
  exit 1
fi
import -window root "$shots/compress-done.png"
close_window 740
mkdir "$work/check"
"$vorn" d "$work/in.qel" "$work/check" >/dev/null
diff -r "$work/in" "$work/check/in"

# 2. Extract: the archive as argument opens the extract screen (780x730)
# with its preview. Its destination is the archive's folder, where the
# files exist: they are replaced only once the box is ticked.
start extract "$work/in.qel"
wait_for '^\(frame\) screen 2, 780x730$'
wait_for 'Ready for extraction\.'
import -window root "$shots/extract.png"
click $(( 780 - 226 + 9 )) $(( 230 + 9 ))
click $(( 780 - 194 + 86 )) $(( 730 - 44 ))
wait_for '\] (Into |Error: )'
if ! grep -q '\] Replaced 3 existing files' "$log"; then
  echo "extraction did not replace the files:"
  cat "$log"
  exit 1
fi
import -window root "$shots/extract-done.png"
close_window 780
diff -r "$work/in" "$work/check/in"

# 3. Home: no argument.
start home
wait_for '^\(frame\) screen 0, 900x520$'
import -window root "$shots/home.png"
close_window 900

# 4. A display that cannot be reached: one line, exit code 1, at once
# rather than running on without a window. The bound only keeps a
# regression from hanging the test.
free=90
while [[ -e /tmp/.X11-unix/X$free || -e /tmp/.X$free-lock ]]; do free=$((free + 1)); done
code=0
err=$(env -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER DISPLAY=:$free timeout 120 "$gui" 2>&1 >/dev/null) ||
  code=$?
if [[ $code -ne 1 || "$err" != *"no display"* || $(printf '%s\n' "$err" | wc -l) -ne 1 ]]; then
  echo "with DISPLAY=:$free (no server) vorn_gui exited with $code: $err"
  exit 1
fi

# 5. Registration in a private XDG folder: the MIME database it builds
# there maps .qel and .vorn to the program's type, as the system's own
# tools read it, and unregistering takes that back.
xdg=$work/xdg
mkdir -p "$xdg/home"
registered() {
  env -u XDG_DATA_DIRS HOME="$xdg/home" XDG_DATA_HOME="$xdg/data" XDG_CONFIG_HOME="$xdg/config" \
    "$@"
}
out=$(registered "$gui" --register 2>&1) || { echo "--register failed: $out"; exit 1; }
echo "archive" >"$work/sample.vorn"
if command -v update-mime-database >/dev/null; then
  for pattern in '*.qel' '*.vorn'; do
    grep -qxF "50:application/x-ondrel-archive:$pattern" "$xdg/data/mime/globs2" ||
      { echo "globs2 does not map $pattern:"; cat "$xdg/data/mime/globs2"; exit 1; }
  done
  if command -v gio >/dev/null; then
    for file in "$work/in.qel" "$work/sample.vorn"; do
      type=$(registered gio info -a standard::content-type "$file" | sed -n 's/^ *standard::content-type: //p')
      [[ "$type" == application/x-ondrel-archive ]] || { echo "$file is $type"; exit 1; }
    done
  else
    echo "gio is not installed: the file type is checked in globs2 only"
  fi
else
  echo "update-mime-database is not installed: the MIME database is not checked"
fi
out=$(registered "$gui" --unregister 2>&1) || { echo "--unregister failed: $out"; exit 1; }
if command -v gio >/dev/null && command -v update-mime-database >/dev/null; then
  type=$(registered gio info -a standard::content-type "$work/in.qel" | sed -n 's/^ *standard::content-type: //p')
  [[ "$type" != application/x-ondrel-archive ]] || { echo "still registered after --unregister"; exit 1; }
fi
echo "window test passed; screenshots in $shots"
