#!/usr/bin/env bash
# Installs what is missing from Debian, builds, and runs every test: the C++
# suites through CTest (editor tests draw, so they get a virtual display) and
# a smoke run of the model-training pipeline.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh
(cd build && xvfb-run -a ctest --output-on-failure -j"$(nproc)")

sh tools/train/install-deps.sh > /dev/null
sh tools/train/smoke.sh
