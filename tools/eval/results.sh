#!/usr/bin/env bash
# Rewrites the README's results: bleed-removal figures per drum type and mode
# (docs/results/quality.md and .json), the models per validation fold
# (docs/results/folds.md), one picture per drum type
# (docs/results/*.png) and the CPU table (docs/results/cpu.md).
# Installs what is missing, builds, then about three minutes of rendering and
# a few minutes of timing; pass --quality-only or --cpu-only for one half.
set -euo pipefail

usage="usage: results.sh [--quality-only | --cpu-only]"
case "$#:${1:-}" in
  0: | 1:--quality-only | 1:--cpu-only) ;;
  1:--help | 1:-h)
    printf '%s\n\n%s\n' "$usage" "Rewrites the README's quality and CPU results (both halves unless one is named)."
    exit 0 ;;
  *)
    echo "results.sh: unexpected arguments: $* (see --help)" >&2
    exit 2 ;;
esac

cd "$(dirname "$0")/../.."

bash tools/build.sh
sh tools/eval/install-deps.sh > /dev/null
mkdir -p docs/results

if [ "${1:-}" != "--cpu-only" ]; then
  /usr/bin/python3 tools/eval/eval.py --out build/eval \
      --markdown docs/results/quality.md --json docs/results/quality.json --pictures docs/results
  OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1 /usr/bin/python3 tools/train/evaluate.py --blobs resources --folds \
      --markdown docs/results/folds.md
fi
if [ "${1:-}" != "--quality-only" ]; then
  build/bench/zintra_rtf --markdown docs/results/cpu.md
fi
/usr/bin/python3 tools/eval/update_readme.py
