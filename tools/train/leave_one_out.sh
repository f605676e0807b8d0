#!/bin/sh
# How the snare bottom's recipe does on a bottom mic built in a way it never
# heard: one training run per mic family, each without that family (the
# run without "rattle" is the shipped recipe, so its blob must come out as the
# committed one), then each model on its held-out family's validation folds.
# The four runs go in parallel, one torch thread each; about 40 minutes.
#
#   tools/train/leave_one_out.sh [extra train.py options]
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
PY=${PYTHON:-/usr/bin/python3}
WORK=${WORK:-$HERE/work/leave_one_out}
mkdir -p "$WORK"
export OPENBLAS_NUM_THREADS=1 OMP_NUM_THREADS=1
FAMILIES=$("$PY" -c "import sys; sys.path.insert(0, '$HERE'); import render; print(' '.join(render.SNARE_BOTTOM_FAMILIES))")
pids=""
for held in $FAMILIES; do
    trained=$(echo $FAMILIES | tr ' ' '\n' | grep -vx "$held" | paste -sd, -)
    "$PY" "$HERE/train.py" --model snarebottom --seed 1 --families "$trained" \
        --out "$WORK/snarebottom_without_$held.bin" --checkpoint "$WORK/without_$held.pt" "$@" \
        > "$WORK/without_$held.log" 2>&1 &
    pids="$pids $!"
done
status=0
for pid in $pids; do
    wait "$pid" || status=1
done
tail -n 1 "$WORK"/*.log
if [ $status -ne 0 ]; then
    echo "a training run failed; see $WORK/*.log" >&2
    exit 1
fi
if cmp -s "$WORK/snarebottom_without_rattle.bin" "$ROOT/resources/zintra_snarebottom.bin"; then
    echo "the run without rattle reproduces resources/zintra_snarebottom.bin"
else
    echo "the run without rattle differs from resources/zintra_snarebottom.bin"
fi
"$PY" "$HERE/evaluate.py" --leave-one-out "$WORK" --markdown "$WORK/leave_one_out.md"
