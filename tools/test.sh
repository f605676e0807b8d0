#!/usr/bin/env bash
# Installs what is missing from Debian, builds, and runs every test: the C++
# suites through CTest (editor tests draw, so they get a virtual display), a
# smoke run of the model-training pipeline, and the bleed-removal quality
# check on a small set of validation clips.
set -euo pipefail
. "$(dirname "$0")/no-options.sh"
zintra_no_options "$0" "$@"
cd "$(dirname "$0")/.."

bash tools/build.sh
# Xvfb resets itself whenever its last client leaves, and a test process that
# connects during the reset dies of SIGPIPE; -noreset keeps one server state
# for the whole run.
(cd build && xvfb-run -a -s "-screen 0 1280x1024x24 -noreset" ctest --output-on-failure -j"$(nproc)")

sh tools/train/install-deps.sh > /dev/null
sh tools/train/smoke.sh

sh tools/eval/install-deps.sh > /dev/null
sh tools/eval/ci_check.sh
