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

import stage  # noqa: E402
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


def fold_library(lib, kit):
    """The part of lib that belongs to one kit."""
    part = library.Library()
    part.instruments = [i for i in lib.instruments if i.kit == kit]
    return part


def folds(model):
    """Validation folds of a model, (kit, family): each held-out kit on its own,
    and for the snare bottom each way of making its mic on its own, the family
    that training never uses among them. family is None for the other models."""
    families = tuple(render.SNARE_BOTTOM_FAMILIES) if model == "snarebottom" else (None,)
    return [(kit, family) for kit in library.VALIDATION_KITS for family in families]


def fold_label(kit, family):
    if family is None:
        return kit
    return "%s, %s%s" % (kit, family, "" if family in render.TRAINING_FAMILIES else " (never trained)")


def load_net(blob_path):
    model = zm.read_blob_file(blob_path)
    net = zm.make_network()
    zm.load_network_arrays(net, [model[a] for a in zm.ARRAY_NAMES[2:]])
    return net, model["bandAnalysis"], model["bandSynthesis"]


def evaluate_model(name, blob_path, lib, scenes, n_frames, seed, families=render.TRAINING_FAMILIES):
    """Rows of figures for the trained and the oracle mask at each De-Bleed, and
    the trained mask's SI-SDR improvement at De-Bleed 100 % per sample rate."""
    import torch
    net, A, S = load_net(blob_path)
    rng = np.random.default_rng(seed)
    keys = [(kind, d) for kind in ("trained", "oracle") for d in DEPTHS]
    acc = {k: np.zeros(8) for k in keys}
    sisdr = {k: [] for k in keys}
    by_rate = {r: [] for r in render.RATES}
    for i in range(scenes):
        rate = render.RATES[i % len(render.RATES)]
        n = n_frames * zm.HOP
        T, B, hits = render.render_scene(rng, lib, name, rate, n, families=families)
        ST, SB = zm.padded_stft(T), zm.padded_stft(B)
        magX = np.abs(ST + SB)
        with torch.no_grad():
            feats = torch.from_numpy(zm.features(magX, A).astype(np.float32))[None]
            band_mask = net(feats)[0][0].numpy()
        ET, EB = zm.band_energies(np.abs(ST), A), zm.band_energies(np.abs(SB), A)
        oracle_band = ET / np.maximum(ET + EB, 1e-30)
        masks = {"trained": band_mask @ S.T, "oracle": (oracle_band @ S.T.astype(np.float64)).astype(np.float32)}
        w_all = hit_windows(hits, n, rate, None)
        w_loud = hit_windows(hits, n, rate, False)
        w_soft = hit_windows(hits, n, rate, True) & ~w_loud
        sdr_in = stage.si_sdr(T + B, T)
        for kind, d in keys:
            To, Bo = stage.apply(masks[kind], T + B, [T, B], rate, name, d)
            e = lambda x, w=None: float(np.sum(x.astype(np.float64) ** 2 if w is None else x[w].astype(np.float64) ** 2))
            acc[(kind, d)] += [e(B), e(Bo), e(B, w_all), e(Bo, w_all), e(T, w_all), e(To, w_all),
                               e(T, w_soft), e(To, w_soft)]
            imp = stage.si_sdr(To + Bo, T) - sdr_in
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
    return rows, {r: float(np.mean(v)) for r, v in by_rate.items() if v}


# The rule a model must meet on every fold to ship: through the spectral
# stage's post-processing its mask must not lower SI-SDR (a mask of ones leaves
# it unchanged) and must lose at most this much of the drum within hits, soft
# hits (ghost notes) included.
NO_HARM_LOSS_DB = 0.5
# A mask of ones comes back from resynthesis with float rounding, a few
# millionths of a dB off; "does not lower" is taken at the tables' 0.01 dB.
NO_HARM_SISDR_DB = -0.005
FOLD_SCENES = 24
FOLD_FRAMES = 1024
FOLD_SEED = 4242


def harms(row):
    """What a trained-mask row breaks of the no-harm rule, in words; empty when nothing."""
    out = []
    if not row["sisdr"] >= NO_HARM_SISDR_DB:
        out.append("SI-SDR %+.2f dB" % row["sisdr"])
    if not row["target_hits"] >= -NO_HARM_LOSS_DB:
        out.append("target in hits %+.2f dB" % row["target_hits"])
    if row["target_soft"] < -NO_HARM_LOSS_DB:       # nan (no soft hit in the fold) passes
        out.append("soft hits %+.2f dB" % row["target_soft"])
    return out


def evaluate_folds(name, blob_path, lib, scenes=FOLD_SCENES, n_frames=FOLD_FRAMES, seed=FOLD_SEED):
    """Rows per validation fold (each row also carries its fold's label)."""
    rows = []
    for k, (kit, family) in enumerate(folds(name)):
        fold_rows, _ = evaluate_model(name, blob_path, fold_library(lib, kit), scenes, n_frames, seed + k,
                                      families=(family,) if family else render.TRAINING_FAMILIES)
        for r in fold_rows:
            r["fold"] = fold_label(kit, family)
            r["family"] = family
        rows += fold_rows
    return rows


def _folds_of_blob(job):
    import torch
    torch.set_num_threads(1)
    name, blob_path, scenes, n_frames, seed = job
    return evaluate_folds(name, blob_path, library.load("validation"), scenes, n_frames, seed)


def evaluate_folds_parallel(blobs, scenes=FOLD_SCENES, n_frames=FOLD_FRAMES, seed=FOLD_SEED):
    """{key: blob path} -> {key: evaluate_folds rows}, one process per blob; the
    model is the key, or its last element when the key is a tuple."""
    import concurrent.futures
    import multiprocessing
    jobs = [(key[-1] if isinstance(key, tuple) else key, path, scenes, n_frames, seed) for key, path in blobs.items()]
    with concurrent.futures.ProcessPoolExecutor(len(jobs), mp_context=multiprocessing.get_context("spawn")) as pool:
        return dict(zip(blobs, pool.map(_folds_of_blob, jobs)))


def leave_one_out_path(blob_dir, family):
    return os.path.join(blob_dir, "snarebottom_without_%s.bin" % family)


def leave_one_out_rows(blob_dir, scenes=FOLD_SCENES, n_frames=FOLD_FRAMES, seed=FOLD_SEED):
    """The snare bottom's recipe trained once per bottom-mic family without it
    (leave_one_out.sh), each model measured on that family's folds only: how it
    does on a microphone built in a way it never heard. The folds and their
    seeds are those of evaluate_folds."""
    jobs = {(family, "snarebottom"): leave_one_out_path(blob_dir, family) for family in render.SNARE_BOTTOM_FAMILIES}
    results = evaluate_folds_parallel(jobs, scenes, n_frames, seed)
    rows = []
    for (family, _), fold_rows in results.items():
        for r in fold_rows:
            if r["family"] == family:
                r["fold"] = "%s, %s (held out)" % (r["fold"].split(",")[0], family)
                rows.append(r)
    return rows


def no_harm_failures(rows):
    """[(fold, De-Bleed, [what breaks the rule])] over the trained rows."""
    return [(r["fold"], r["debleed"], harms(r)) for r in rows if r["mask"] == "trained" and harms(r)]


def share(trained, oracle):
    return trained / oracle if oracle > 0 else float("nan")


def fold_table(rows, before=None):
    """Per model, fold and De-Bleed: the oracle's SI-SDR improvement, the trained
    mask's, its share of the oracle and its target change in hits and soft hits;
    with before (rows of other blobs on the same folds), theirs alongside."""
    def index(rs):
        return {(r["model"], r["fold"], r["mask"], r["debleed"]): r for r in rs}
    now, old = index(rows), index(before or [])
    head = "| model | fold | De-Bleed | oracle (dB) | trained (dB) | share | target in hits (dB) | soft hits (dB) |"
    rule = "|---|---|---|---|---|---|---|---|"
    if before:
        head += " before: trained (dB) | share | target in hits | soft hits |"
        rule += "---|---|---|---|"
    out = [head, rule]
    for (model, fold, mask, debleed), r in now.items():
        if mask != "trained":
            continue
        o = now[(model, fold, "oracle", debleed)]["sisdr"]
        line = "| %s | %s | %d %% | %.2f | %.2f | %.0f %% | %+.2f | %+.2f |" % (
            model, fold, debleed, o, r["sisdr"], 100 * share(r["sisdr"], o), r["target_hits"], r["target_soft"])
        b = old.get((model, fold, mask, debleed))
        if b is not None:
            line += " %.2f | %.0f %% | %+.2f | %+.2f |" % (b["sisdr"], 100 * share(b["sisdr"], o),
                                                       b["target_hits"], b["target_soft"])
        out.append(line)
    return "\n".join(out)


def table(rows, rate_rows):
    out = ["| model | mask | De-Bleed | bleed red. (dB) | bleed red. in hits (dB) | target in hits (dB) "
           "| target soft hits (dB) | SI-SDR impr. (dB) | share of oracle |",
           "|---|---|---|---|---|---|---|---|---|"]
    oracle = {(r["model"], r["debleed"]): r["sisdr"] for r in rows if r["mask"] == "oracle"}
    for r in rows:
        s = share(r["sisdr"], oracle[(r["model"], r["debleed"])])
        out.append("| %s | %s | %d %% | %.1f | %.1f | %+.2f | %+.2f | %.2f | %s |" % (
            r["model"], r["mask"], r["debleed"], r["bleed_all"], r["bleed_hits"], r["target_hits"],
            r["target_soft"], r["sisdr"], "%.0f %%" % (100 * s) if r["mask"] == "trained" else ""))
    out.append("")
    out.append("| model | " + " | ".join("%d Hz" % r for r in render.RATES) + " |")
    out.append("|---|" + "---|" * len(render.RATES))
    for name, by_rate in rate_rows:
        out.append("| %s | " % name + " | ".join("%.2f" % by_rate.get(r, float("nan")) for r in render.RATES) + " |")
    return "\n".join(out)


def main():
    ap = zintra_cli.ArgumentParser(description=__doc__)
    ap.add_argument("--blobs", help="the folder of the blobs to measure (not with --leave-one-out)")
    ap.add_argument("--scenes", type=int, help="scenes (per fold with --folds; default 32, with --folds %d)"
                    % FOLD_SCENES)
    ap.add_argument("--frames", type=int, default=1024)
    ap.add_argument("--seed", type=int, help="default 777, with --folds %d" % FOLD_SEED)
    ap.add_argument("--models", nargs="*", default=zm.MODEL_NAMES)
    ap.add_argument("--folds", action="store_true",
                    help="one table row per validation fold, and the no-harm rule's verdict")
    ap.add_argument("--before", metavar="BLOB_DIR", help="with --folds: other blobs to show alongside")
    ap.add_argument("--leave-one-out", metavar="BLOB_DIR",
                    help="the snare bottom's models trained without one bottom-mic family each "
                         "(leave_one_out.sh), each on its held-out family's folds")
    ap.add_argument("--markdown")
    args = ap.parse_args()
    if bool(args.blobs) == bool(args.leave_one_out):
        ap.error("give either --blobs or --leave-one-out")
    import torch
    torch.set_num_threads(1)
    t0 = time.time()

    def log(msg):
        print("[%4.0f s] %s" % (time.time() - t0, msg), flush=True)

    lib = library.load("validation")
    log("validation kits: " + ", ".join(lib.kits()))
    blob = lambda folder, name: os.path.join(folder, zm.BLOB_NAMES[name])
    if args.leave_one_out:
        rows = leave_one_out_rows(args.leave_one_out, args.scenes or FOLD_SCENES, args.frames,
                                  FOLD_SEED if args.seed is None else args.seed)
        text = fold_table(rows)
        for fold, debleed, what in no_harm_failures(rows):
            text += "\n\nHARM: snarebottom on %s at De-Bleed %d %%: %s" % (fold, debleed, ", ".join(what))
    elif args.folds:
        scenes = args.scenes or FOLD_SCENES
        seed = FOLD_SEED if args.seed is None else args.seed
        jobs = {(folder, name): blob(folder, name) for folder in (args.blobs, args.before) if folder
                for name in args.models}
        results = evaluate_folds_parallel(jobs, scenes, args.frames, seed)
        rows = [r for name in args.models for r in results[(args.blobs, name)]]
        before = [r for name in args.models for r in results.get((args.before, name), [])]
        failures = [(name,) + f for name in args.models for f in no_harm_failures(results[(args.blobs, name)])]
        text = fold_table(rows, before)
        for name, fold, debleed, what in failures:
            text += "\n\nHARM: %s on %s at De-Bleed %d %%: %s" % (name, fold, debleed, ", ".join(what))
    else:
        rows, rate_rows = [], []
        for name in args.models:
            r, by_rate = evaluate_model(name, blob(args.blobs, name), lib, args.scenes or 32, args.frames,
                                        777 if args.seed is None else args.seed)
            rows += r
            rate_rows.append((name, by_rate))
            log("%s done" % name)
        text = table(rows, rate_rows)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")


if __name__ == "__main__":
    main()
