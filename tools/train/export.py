#!/usr/bin/python3
"""Checks model blobs and writes the golden parity files.

    export.py --check resources/                 re-read and check the four blobs
    export.py --golden resources/ tests/data/golden/   write one golden file per blob
    export.py --no-harm DIR [--models M ...]     the no-harm rule on the validation folds

A model ships only if, on every validation fold (each held-out kit, and for
the snare bottom each bottom-mic family, see evaluate.py), its mask through the
spectral stage's post-processing at De-Bleed 50 % and 100 % does not lower
SI-SDR and loses at most 0.5 dB of the drum within hits, soft hits included.
--no-harm prints what breaks the rule and exits with status 3 when anything does.

Golden file (little-endian), one per model, named like its blob with
".golden" in place of ".bin":

    offset 0   char[4]  "ZGLD"
    offset 4   int32    version, 1
    offset 8   int32    F, number of frames
    offset 12  int32    streams, 2
    offset 16  int32    bins, 513
    offset 20  F records, frame by frame; each record holds, for stream 0 and
               then stream 1: 513 float32 input magnitudes, then 513 float32
               expected masks (computeMask's output for that stream).

Feeding a freshly loaded estimator the records in order, stream 0 then
stream 1 within each frame, must reproduce the masks.
"""

import os
import struct
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import zintra_cli  # noqa: E402
import zintra_model as zm  # noqa: E402

GOLDEN_MAGIC = b"ZGLD"
GOLDEN_VERSION = 1
GOLDEN_FRAMES = 12
GOLDEN_HEADER = struct.Struct("<4s4i")


def check_dir(folder):
    A, S = zm.band_matrices()
    for name in zm.MODEL_NAMES:
        path = os.path.join(folder, zm.BLOB_NAMES[name])
        with open(path, "rb") as f:
            data = f.read()
        m = zm.check_blob(data)
        if not (np.array_equal(m["bandAnalysis"], A) and np.array_equal(m["bandSynthesis"], S)):
            raise ValueError("%s: band matrices differ from the pipeline's" % path)
        print("%s: %d bytes, version %d, B %d, K %d, H %d, meanDecay %.3f: ok"
              % (path, len(data), m.header["version"], m.header["bins"], m.header["bands"],
                 m.header["hidden"], m.header["meanDecay"]))


def golden_inputs(model_name, frames=GOLDEN_FRAMES):
    """Magnitudes [frames, 2, 513] from two synthetic scenes: stream 0 starts just
    before a hit of the model's own drum; stream 1 starts with a frame of digital
    silence (the log floors) and differs from stream 0 throughout, so a mix-up of
    the two streams' states shows."""
    import library
    import render
    import synth
    rng = np.random.default_rng(2024 + zm.MODEL_NAMES.index(model_name))
    extra = synth.synth_kit(rng, 1)
    out = np.zeros((frames, 2, zm.BINS), np.float32)
    for s in range(2):
        T, B, hits = render.render_scene(rng, library.Library(), model_name, 48000, 256 * 256, extra)
        X = np.abs(zm.stft(T + B))
        first = max(0, hits[0][0] // zm.HOP - 2) if hits else 0
        seg = X[first:first + frames]
        if s == 1:
            seg = np.concatenate([np.zeros((1, zm.BINS), np.float32), X[first + 5:first + 5 + frames - 1]])
        out[:len(seg), s] = seg
    return out


def write_golden(blob_path, golden_path, model_name):
    with open(blob_path, "rb") as f:
        model = zm.check_blob(f.read())
    mags = golden_inputs(model_name)
    ref = zm.ReferenceEstimator(model)
    recs = []
    for j in range(len(mags)):
        for s in range(2):
            mask = ref.compute_mask(mags[j, s], s)
            recs.append(mags[j, s].astype("<f4").tobytes())
            recs.append(mask.astype("<f4").tobytes())
    with open(golden_path, "wb") as f:
        f.write(GOLDEN_HEADER.pack(GOLDEN_MAGIC, GOLDEN_VERSION, len(mags), 2, zm.BINS))
        f.write(b"".join(recs))


def read_golden(path):
    """Returns (magnitudes [F, 2, 513], masks [F, 2, 513])."""
    with open(path, "rb") as f:
        data = f.read()
    magic, version, frames, streams, bins = GOLDEN_HEADER.unpack_from(data, 0)
    if magic != GOLDEN_MAGIC or version != GOLDEN_VERSION or streams != 2 or bins != zm.BINS:
        raise ValueError("%s: not a golden file of this version" % path)
    expected = GOLDEN_HEADER.size + frames * streams * 2 * bins * 4
    if len(data) != expected:
        raise ValueError("%s: %d bytes, expected %d" % (path, len(data), expected))
    a = np.frombuffer(data, dtype="<f4", offset=GOLDEN_HEADER.size).reshape(frames, streams, 2, bins)
    return a[:, :, 0, :].astype(np.float32), a[:, :, 1, :].astype(np.float32)


def no_harm(folder, models):
    """The models of folder that break the no-harm rule, each reported."""
    import evaluate
    rows = evaluate.evaluate_folds_parallel({name: os.path.join(folder, zm.BLOB_NAMES[name]) for name in models})
    harmful = []
    for name in models:
        failures = evaluate.no_harm_failures(rows[name])
        for fold, debleed, what in failures:
            print("%s: harm on %s at De-Bleed %d %%: %s" % (name, fold, debleed, ", ".join(what)))
        print("%s: %s" % (name, "does harm, must not ship" if failures else "no harm on any fold"))
        if failures:
            harmful.append(name)
    return harmful


def main():
    ap = zintra_cli.ArgumentParser(description=__doc__)
    ap.add_argument("--check", metavar="BLOB_DIR")
    ap.add_argument("--golden", nargs=2, metavar=("BLOB_DIR", "GOLDEN_DIR"))
    ap.add_argument("--no-harm", metavar="BLOB_DIR")
    ap.add_argument("--models", nargs="*", default=zm.MODEL_NAMES, choices=zm.MODEL_NAMES,
                    help="with --no-harm: the models to check")
    args = ap.parse_args()
    if not (args.check or args.golden or args.no_harm):
        ap.error("nothing to do")
    if args.check:
        check_dir(args.check)
    if args.no_harm and no_harm(args.no_harm, args.models):
        sys.exit(3)
    if args.golden:
        blob_dir, golden_dir = args.golden
        os.makedirs(golden_dir, exist_ok=True)
        for name in zm.MODEL_NAMES:
            blob = os.path.join(blob_dir, zm.BLOB_NAMES[name])
            out = os.path.join(golden_dir, zm.BLOB_NAMES[name].replace(".bin", ".golden"))
            write_golden(blob, out, name)
            print("wrote", out, os.path.getsize(out), "bytes")


if __name__ == "__main__":
    main()
