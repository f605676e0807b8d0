#!/bin/sh
# CI smoke run of the training pipeline, a few minutes at most:
#  - unit tests (band matrices, features, network layout, blob and golden
#    round trips, data rules, renderer, offline spectral stage);
#  - a few training steps for each model on a tiny synthesised scene set,
#    export to a temporary folder, the exporter's re-read checks and a golden
#    file written from the throwaway blobs;
#  - the committed blobs' headers and sizes, and their golden masks replayed.
# Ends with the line "N passed, N failed"; exits non-zero on any failure.
set -e
. "$(dirname "$0")/../no-options.sh"
zintra_no_options "$0" "$@"
HERE=$(cd "$(dirname "$0")" && pwd)
PY=${PYTHON:-/usr/bin/python3}
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
exec "$PY" "$HERE/run_tests.py" --smoke
