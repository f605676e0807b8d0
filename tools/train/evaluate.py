#!/usr/bin/python3
"""Validation on the held-out kits, through the plug-in's mask post-processing.

    evaluate.py --blobs resources/ [--scenes 32] [--markdown out.md]

For every model, scenes are rendered from the validation kits only; the
trained mask and an oracle band mask (the band Wiener mask computed from the
known target and bleed, synthesised through S: the best this design can do)
both pass through the spectral stage's post-processing (low protection,
high-frequency depth reduction, smoothing, De-Bleed exponent, -14 dB floor,
impact hold) at De-Bleed 50 % and 100 %. Because the stage is linear in the
spectrum, target and bleed are processed separately and measured apart.

Figures (energies pooled over all scenes of a model):
  bleed red.      bleed energy removed over the whole track, dB
  bleed red. hits the same within 100 ms after each target hit
  target hits     target energy change within 100 ms after each hit, dB
  target soft     the same for soft hits only (velocity < 0.35: ghost notes, soft kicks)
  SI-SDR impr.    SI-SDR of the processed track minus that of the unprocessed track
                  (mean over scenes, dB)
"""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dsp  # noqa: E402
import library  # noqa: E402
import render  # noqa: E402
import zintra_cli  # noqa: E402
import zintra_model as zm  # noqa: E402

HIT_MS = 100.0
SOFT_VELOCITY = 0.35
DEPTHS = (0.5, 1.0)


def hit_windows(hits, n, rate, soft):
    w = np.zeros(n, bool)
    span = int(HIT_MS * rate / 1000)
    for i, v in hits:
        if (v < SOFT_VELOCITY) == soft or soft is None:
            w[max(i, 0):min(i + span, n)] = True
    return w


def evaluate_model(name, blob_path, lib, scenes, n_frames, seed, log):
    import torch
    model = zm.read_blob_file(blob_path)
    net = zm.make_network()
    zm.load_network_arrays(net, [model[a] for a in zm.ARRAY_NAMES[2:]])
    A, S = model["bandAnalysis"], model["bandSynthesis"]
    rng = np.random.default_rng(seed)
    keys = [(kind, d) for kind in ("trained", "oracle") for d in DEPTHS]
    acc = {k: np.zeros(8) for k in keys}
    sisdr = {k: [] for k in keys}
    by_rate = {r: [] for r in render.RATES}
    for i in range(scenes):
        rate = render.RATES[i % len(render.RATES)]
        n = n_frames * zm.HOP
        T, B, hits = render.render_scene(rng, lib, name, rate, n)
        ST, SB = dsp.padded_stft(T), dsp.padded_stft(B)
        SX = ST + SB
        magX = np.abs(SX)
        with torch.no_grad():
            feats = torch.from_numpy(zm.features(magX, A).astype(np.float32))[None]
            band_mask = net(feats)[0][0].numpy()
        ET, EB = zm.band_energies(np.abs(ST), A), zm.band_energies(np.abs(SB), A)
        oracle_band = ET / np.maximum(ET + EB, 1e-30)
        masks = {"trained": band_mask @ S.T, "oracle": (oracle_band @ S.T.astype(np.float64)).astype(np.float32)}
        w_all = hit_windows(hits, n, rate, None)
        w_loud = hit_windows(hits, n, rate, False)
        w_soft = hit_windows(hits, n, rate, True) & ~w_loud
        sdr_in = dsp.si_sdr(T + B, T)
        for kind, d in keys:
            g = dsp.postprocess(masks[kind], magX, rate, name, d)
            To, Bo = dsp.istft(ST * g, n), dsp.istft(SB * g, n)
            e = lambda x, w=None: float(np.sum(x.astype(np.float64) ** 2 if w is None else x[w].astype(np.float64) ** 2))
            acc[(kind, d)] += [e(B), e(Bo), e(B, w_all), e(Bo, w_all), e(T, w_all), e(To, w_all),
                               e(T, w_soft), e(To, w_soft)]
            imp = dsp.si_sdr(To + Bo, T) - sdr_in
            sisdr[(kind, d)].append(imp)
            if kind == "trained" and d == 1.0:
                by_rate[rate].append(imp)
    rows = []
    for kind, d in keys:
        a = acc[(kind, d)]
        db = lambda num, den: 10 * np.log10(max(num, 1e-30) / max(den, 1e-30))
        rows.append(dict(model=name, mask=kind, debleed=int(d * 100),
                         bleed_all=db(a[0], a[1]), bleed_hits=db(a[2], a[3]),
                         target_hits=db(a[5], a[4]), target_soft=db(a[7], a[6]) if a[6] > 0 else float("nan"),
                         sisdr=float(np.mean(sisdr[(kind, d)]))))
    log("%s done" % name)
    return rows, {r: float(np.mean(v)) for r, v in by_rate.items() if v}


def table(rows, rate_rows):
    out = ["| model | mask | De-Bleed | bleed red. (dB) | bleed red. in hits (dB) | target in hits (dB) "
           "| target soft hits (dB) | SI-SDR impr. (dB) | share of oracle |",
           "|---|---|---|---|---|---|---|---|---|"]
    oracle = {(r["model"], r["debleed"]): r["sisdr"] for r in rows if r["mask"] == "oracle"}
    for r in rows:
        share = r["sisdr"] / oracle[(r["model"], r["debleed"])] if oracle[(r["model"], r["debleed"])] > 0 else float("nan")
        out.append("| %s | %s | %d %% | %.1f | %.1f | %+.2f | %+.2f | %.2f | %s |" % (
            r["model"], r["mask"], r["debleed"], r["bleed_all"], r["bleed_hits"], r["target_hits"],
            r["target_soft"], r["sisdr"], "%.0f %%" % (100 * share) if r["mask"] == "trained" else ""))
    out.append("")
    out.append("| model | " + " | ".join("%d Hz" % r for r in render.RATES) + " |")
    out.append("|---|" + "---|" * len(render.RATES))
    for name, by_rate in rate_rows:
        out.append("| %s | " % name + " | ".join("%.2f" % by_rate.get(r, float("nan")) for r in render.RATES) + " |")
    return "\n".join(out)


def main():
    ap = zintra_cli.ArgumentParser(description=__doc__)
    ap.add_argument("--blobs", required=True)
    ap.add_argument("--scenes", type=int, default=32)
    ap.add_argument("--frames", type=int, default=1024)
    ap.add_argument("--seed", type=int, default=777)
    ap.add_argument("--models", nargs="*", default=zm.MODEL_NAMES)
    ap.add_argument("--markdown")
    args = ap.parse_args()
    import torch
    torch.set_num_threads(1)
    t0 = time.time()

    def log(msg):
        print("[%4.0f s] %s" % (time.time() - t0, msg), flush=True)

    lib = library.load("validation")
    log("validation kits: " + ", ".join(lib.kits()))
    rows, rate_rows = [], []
    for name in args.models:
        r, by_rate = evaluate_model(name, os.path.join(args.blobs, zm.BLOB_NAMES[name]), lib,
                                    args.scenes, args.frames, args.seed, log)
        rows += r
        rate_rows.append((name, by_rate))
    text = table(rows, rate_rows)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
