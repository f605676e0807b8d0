#!/usr/bin/env bash
# Installs what is missing from Debian, then configures and builds everything
# (plug-ins, render tools, tests, benchmarks) in ./build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/install-build-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j"$(nproc)"
