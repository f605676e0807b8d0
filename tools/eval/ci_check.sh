#!/bin/sh
# Bleed-removal quality check for CI (about a minute); needs the build in
# build/ (zintra-evalrender) and tools/eval/install-deps.sh's packages.
# Ends with "N passed, M failed"; exits non-zero on any failure.
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
PY=${PYTHON:-/usr/bin/python3}
exec "$PY" "$HERE/ci_check.py" "$@"
