#!/usr/bin/env bash
# Installs what is missing from Debian, builds, and runs every test. Editor
# tests draw with the framework's graphics, so the run gets a virtual display.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh
cd build
xvfb-run -a ctest --output-on-failure -j"$(nproc)"
