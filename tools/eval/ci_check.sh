#!/bin/sh
# Bleed-removal quality check for CI (a few minutes); needs the build in
# build/ (zintra-evalrender) and tools/eval/install-deps.sh's packages.
# Ends with "N passed, M failed"; exits non-zero on any failure.
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
PY=${PYTHON:-/usr/bin/python3}
# one thread per process: the fold check runs one process per model
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
exec "$PY" "$HERE/ci_check.py" "$@"
