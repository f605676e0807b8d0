#!/bin/sh
# Trains the four drum models from scratch with fixed seeds and writes their
# blobs into resources/. The four runs go in parallel, THREADS torch threads
# each (default 1, so four cores in all); about 50 minutes on this machine.
#
#   tools/train/train_all.sh [extra train.py options, e.g. --steps 500]
set -e
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
PY=${PYTHON:-/usr/bin/python3}
THREADS=${THREADS:-1}
WORK=${WORK:-$HERE/work/train_all}
OUT=${OUT:-$ROOT/resources}
mkdir -p "$WORK" "$OUT"
export OPENBLAS_NUM_THREADS=$THREADS OMP_NUM_THREADS=$THREADS
pids=""
# the seeds of the committed blobs
for run in kick:11 snaretop:12 snarebottom:1 toms:14; do
    model=${run%%:*}
    seed=${run#*:}
    "$PY" "$HERE/train.py" --model $model --seed $seed --threads "$THREADS" \
        --out "$OUT/zintra_$model.bin" --checkpoint "$WORK/$model.pt" "$@" > "$WORK/$model.log" 2>&1 &
    pids="$pids $!"
done
status=0
for pid in $pids; do
    wait "$pid" || status=1
done
tail -n 2 "$WORK"/*.log
if [ $status -ne 0 ]; then
    echo "a training run failed; see $WORK/*.log" >&2
    exit 1
fi
"$PY" "$HERE/export.py" --check "$OUT"
