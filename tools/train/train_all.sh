#!/bin/sh
# Trains the four drum models from scratch with fixed seeds and writes into
# resources/ the blobs that pass the no-harm rule on the validation folds
# (export.py --no-harm); a blob that does harm stays in the work folder and the
# script fails. The four runs go in parallel, THREADS torch threads each
# (default 1, so four cores in all); about 50 minutes on this machine.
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
# one run per drum source (engine/DrumSources.def), with the seed of its committed blob
RUNS="kick:11 snaretop:12 snarebottom:1 toms:14"
for run in $RUNS; do
    model=${run%%:*}
    seed=${run#*:}
    "$PY" "$HERE/train.py" --model $model --seed $seed --threads "$THREADS" \
        --out "$WORK/zintra_$model.bin" --checkpoint "$WORK/$model.pt" "$@" > "$WORK/$model.log" 2>&1 &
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
"$PY" "$HERE/export.py" --check "$WORK"
# the blobs that do harm on a validation fold are named by export.py and stay here
# (exit status 3); any other failure stops everything
verdict=0
"$PY" "$HERE/export.py" --no-harm "$WORK" > "$WORK/no-harm.txt" || verdict=$?
cat "$WORK/no-harm.txt"
if [ $verdict -ne 0 ] && [ $verdict -ne 3 ]; then
    echo "the no-harm check did not run to its end" >&2
    exit 1
fi
harmful=$(sed -n 's/: does harm, must not ship$//p' "$WORK/no-harm.txt")
for run in $RUNS; do
    model=${run%%:*}
    case " $harmful " in
        *" $model "*) ;;
        *) cp "$WORK/zintra_$model.bin" "$OUT/" ;;
    esac
done
if [ -n "$harmful" ]; then
    echo "harmful, not copied to $OUT:" $harmful >&2
    exit 1
fi
"$PY" "$HERE/export.py" --check "$OUT"
