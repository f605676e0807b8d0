#!/usr/bin/env bash
# Opens the Standalone app under a virtual display and saves screenshots of
# its editor with the gate panel closed and, after a click on EXPAND, open:
# out/editor-closed.png and out/editor-open.png. Run after tools/build.sh.
set -euo pipefail
. "$(dirname "$0")/no-options.sh"
zintra_no_options "$0" "$@"
cd "$(dirname "$0")/.."

for p in xvfb xdotool imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="${missing:-} $p"
done
if [ -n "${missing:-}" ]; then
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing
fi

app="build/Zintra_artefacts/Release/Standalone/Zintra"
[ -x "$app" ] || { echo "build the project first (tools/build.sh)"; exit 1; }
mkdir -p out

# A fresh home, so the app starts with default settings and scale 1.0.
home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT

HOME="$home" xvfb-run -a -s "-screen 0 1600x1000x24" bash -c '
  "$0" & app=$!
  for i in $(seq 50); do
    win=$(xdotool search --name "^Zintra$" 2>/dev/null | head -n 1) && [ -n "$win" ] && break
    sleep 0.2
  done
  [ -n "${win:-}" ] || { echo "no window appeared"; kill $app; exit 1; }
  sleep 1.5
  import -window "$win" out/editor-closed.png
  # The editor fills the bottom of the app window, centred across it (the
  # app adds its own bar above). EXPAND sits at 123,414 in the editor.
  eval "$(xdotool getwindowgeometry --shell "$win")"
  xdotool mousemove $((X + (WIDTH - 760) / 2 + 123)) $((Y + HEIGHT - (WIDTH - 760) / 2 - 714 + 414)) click 1
  sleep 1
  win=$(xdotool search --name "^Zintra$" | head -n 1)
  import -window "$win" out/editor-open.png
  kill $app
' "$app"
echo "wrote out/editor-closed.png and out/editor-open.png"
