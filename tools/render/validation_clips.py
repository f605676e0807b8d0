#!/usr/bin/python3
"""Drum clips from the validation kits, for zintra-bleedfigures.

    validation_clips.py OUT_DIR [--scenes 8] [--seconds 12] [--seed 99]

Renders scenes with the training pipeline's scene renderer (tools/train),
drawing only on the held-out validation kits, at 48 kHz, and writes for every
model and scene OUT_DIR/MODEL/NAME-target.wav, NAME-bleed.wav and NAME-hits.txt.
It also prints the pipeline's own figures for the same clips (compiled-in blobs
from resources/, trained mask through the spectral stage's post-processing), so
the C++ figures can be checked against them:

    zintra-bleedfigures --source 1 --clips OUT_DIR/snaretop
"""

import os
import sys

import numpy as np
import soundfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))

import library  # noqa: E402
import render  # noqa: E402
import stage  # noqa: E402
import zintra_cli  # noqa: E402
import zintra_model as zm  # noqa: E402

RATE = 48000
HIT_SAMPLES = int(0.1 * RATE)


def figures(acc):
    db = lambda before, after: 10 * np.log10(max(before, 1e-30) / max(after, 1e-30))
    return ("bleed removed %.1f dB overall, %.1f dB within 100 ms of hits, %.1f dB between hits; "
            "target in hits %+.2f dB" % (db(acc[0] + acc[2], acc[1] + acc[3]), db(acc[0], acc[1]),
                                         db(acc[2], acc[3]), -db(acc[4], acc[5])))


def main():
    ap = zintra_cli.ArgumentParser(description=__doc__)
    ap.add_argument("out")
    ap.add_argument("--scenes", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=12.0)
    ap.add_argument("--seed", type=int, default=99)
    ap.add_argument("--debleed", type=float, default=50.0)
    args = ap.parse_args()

    import torch
    torch.set_num_threads(1)
    lib = library.load("validation")
    print("validation kits:", ", ".join(lib.kits()))
    n = int(args.seconds * RATE) // zm.HOP * zm.HOP

    for name in zm.MODEL_NAMES:
        folder = os.path.join(args.out, name)
        os.makedirs(folder, exist_ok=True)
        model = zm.read_blob_file(os.path.join(ROOT, "resources", zm.BLOB_NAMES[name]))
        net = zm.make_network()
        zm.load_network_arrays(net, [model[a] for a in zm.ARRAY_NAMES[2:]])
        A, S = model["bandAnalysis"], model["bandSynthesis"]
        rng = np.random.default_rng(args.seed + zm.MODEL_NAMES.index(name))
        acc = np.zeros(6)
        for i in range(args.scenes):
            T, B, hits = render.render_scene(rng, lib, name, RATE, n)
            stem = os.path.join(folder, "%s-%02d" % (name, i))
            soundfile.write(stem + "-target.wav", T.astype(np.float32), RATE, subtype="FLOAT")
            soundfile.write(stem + "-bleed.wav", B.astype(np.float32), RATE, subtype="FLOAT")
            with open(stem + "-hits.txt", "w") as f:
                f.write("".join("%d\n" % h for h, _ in hits))

            magX = np.abs(zm.padded_stft(T + B))
            with torch.no_grad():
                feats = torch.from_numpy(zm.features(magX, A).astype(np.float32))[None]
                mask = net(feats)[0][0].numpy() @ S.T
            To, Bo = stage.apply(mask, T + B, [T, B], RATE, name, args.debleed / 100.0)
            w = np.zeros(len(T), bool)
            for h, _ in hits:
                w[max(h, 0):h + HIT_SAMPLES] = True
            e = lambda x, m: float(np.sum(x[m].astype(np.float64) ** 2))
            acc += [e(B, w), e(Bo, w), e(B, ~w), e(Bo, ~w), e(T, w), e(To, w)]
        print("%s (%d clips, pipeline): %s" % (name, args.scenes, figures(acc)))


if __name__ == "__main__":
    main()
