#!/usr/bin/env bash
# The main job: build Zintra, synthesise a snare close-mic track with kick,
# hi-hat and cymbal bleed, and render it through the plug-in offline.
# Results land in ./out (input, what should be kept and removed, the render).
set -euo pipefail
. "$(dirname "$0")/no-options.sh"
zintra_no_options "$0" "$@"
cd "$(dirname "$0")/.."

bash tools/build.sh
mkdir -p out
build/tools/render/zintra-democlip --out out/demo-snare.wav --target snare --stems out/demo-snare
build/tools/render/zintra-render --in out/demo-snare.wav --out out/demo-snare-zintra.wav --source snare
echo "listen to out/demo-snare.wav (input) and out/demo-snare-zintra.wav (Zintra's output)"
