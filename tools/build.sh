#!/usr/bin/env bash
# Installs what is missing from Debian, then configures and builds everything
# (plug-ins, render tools, tests, benchmarks) in ./build, and installs the
# VST3 and LV2 into ~/.vst3 and ~/.lv2.
set -euo pipefail
. "$(dirname "$0")/no-options.sh"
zintra_no_options "$0" "$@"
cd "$(dirname "$0")/.."

bash tools/install-build-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DZINTRA_INSTALL_TO_USER_FOLDERS=ON
cmake --build build -j"$(nproc)"
