#!/usr/bin/env bash
# vorn_gui without a window: --register and --unregister for a user whose
# home is a fresh folder, and the one-line refusal without a display.
#
#   command_line_test.sh VORN_GUI
set -euo pipefail
gui=$1
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME=$home
unset XDG_DATA_HOME XDG_CONFIG_HOME

ours=(
  "$home/.local/share/mime/packages/ondrel-archive.xml"
  "$home/.local/share/applications/ondrel.desktop"
  "$home/.local/share/icons/hicolor/scalable/apps/ondrel.svg"
  "$home/.config/mimeapps.list"
)
fingerprint() { for f in "${ours[@]}"; do stat -c '%n %s %Y' "$f"; md5sum <"$f"; done; }

out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$gui" --register --quiet)
[[ -z "$out" ]] || { echo "--quiet printed: $out"; exit 1; }
first=$(fingerprint)
grep -q "^Exec=\"$(readlink -f "$gui")\" %f$" "$home/.local/share/applications/ondrel.desktop"
grep -qx 'application/x-ondrel-archive=ondrel.desktop;' "$home/.config/mimeapps.list"

# A second run changes nothing, and without --quiet says what it did.
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$gui" --register)
[[ "$out" == *"now open in this program"* ]] || { echo "unexpected message: $out"; exit 1; }
[[ "$(fingerprint)" == "$first" ]] || { echo "a second --register changed files"; exit 1; }

env -u DISPLAY -u WAYLAND_DISPLAY "$gui" --unregister --quiet
for f in "${ours[@]}"; do
  [[ ! -e "$f" ]] || { echo "--unregister left $f"; exit 1; }
done

# No display: one line on standard error, exit code 1, no window tried.
code=0
err=$(env -u DISPLAY -u WAYLAND_DISPLAY -u SDL_VIDEODRIVER "$gui" 2>&1 >/dev/null) || code=$?
[[ $code -eq 1 ]] || { echo "exit code $code without a display"; exit 1; }
[[ $(printf '%s\n' "$err" | wc -l) -eq 1 && "$err" == *"no display"* ]] ||
  { echo "unexpected message without a display: $err"; exit 1; }
echo "command-line test passed"
