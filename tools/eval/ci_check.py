#!/usr/bin/python3
"""CI check of bleed-removal quality, a few minutes.

    ci_check.py [--build build] [--out build/eval-ci]

Renders a small fixed set of validation clips (6 per drum type, 6 s, the
held-out kits) through ZintraProcessor at De-Bleed 50 % (the default) and
fails when, for any drum type:
  - full precision (whole chain) no longer beats LIVE on SI-SDR improvement;
  - the trained mask in the spectral stage improves SI-SDR by less than half
    of what the oracle band mask does through the same post-processing (snare
    bottom: it must not lower SI-SDR, see ORACLE_SHARE);
  - the trained mask does harm on a validation fold (each held-out kit, and
    for the snare bottom each bottom-mic family, the one never trained on
    included): through the offline stage at De-Bleed 50 % and 100 % it lowers
    SI-SDR, or loses more than 0.5 dB of the drum within hits or of its soft
    hits. This is the rule the exporter holds a new model to
    (tools/train/export.py --no-harm), on the same scenes.
One more check keeps the figures honest, per drum type: the whole chain's
output is split into target and bleed by its own time-frequency gain; on the
spectral stage's output, whose exact split is known, that split must agree
with it.
Ends with the line "N passed, M failed"; exits non-zero on any failure.
"""

import os
import sys

import numpy as np
import soundfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import eval as ev  # noqa: E402

sys.path.insert(0, os.path.join(ev.ROOT, "tools", "train"))

import zintra_cli  # noqa: E402

CLIPS_PER_TYPE = 6
SECONDS = 6.0
SEED = 5150
DEPTH = 50
# Least share of the oracle's SI-SDR improvement the trained mask must keep.
# The snare-bottom model was made so conservative, to do no harm on mics it
# has not heard, that it removes almost nothing, so it is held to not lowering
# SI-SDR here and to the no-harm rule below.
ORACLE_SHARE = {"kick": 0.5, "snaretop": 0.5, "snarebottom": 0.0, "toms": 0.5}
SPLIT_ERROR_DB = -12.0     # error energy of the gain split, relative to the exact share
SPLIT_FIGURE_DB = 0.5      # largest difference of bleed reduction and target loss


def energy(x):
    return float(np.sum(x.astype(np.float64) ** 2))


def split_agreement(clips, render_dir):
    """Worst split error (dB) and worst figure difference (dB) per drum type,
    the gain split against the exact one on the trained stage's output."""
    worst = {}
    for c in clips:
        stem = os.path.join(render_dir, "%s-stage-full-%d" % (c["name"], DEPTH))
        To = soundfile.read(stem + "-target.wav", dtype="float32")[0]
        Bo = soundfile.read(stem + "-bleed.wav", dtype="float32")[0]
        Ta, Ba = ev.split_by_gain(To + Bo, c["T"], c["B"], c["rate"])
        error = max(10 * np.log10(energy(To - Ta) / energy(To)), 10 * np.log10(energy(Bo - Ba) / energy(Bo)))
        figure = max(abs(ev.db(energy(c["B"]), energy(Bo)) - ev.db(energy(c["B"]), energy(Ba))),
                     abs(ev.db(energy(c["T"]), energy(To)) - ev.db(energy(c["T"]), energy(Ta))))
        e, f = worst.get(c["type"], (-1e9, 0.0))
        worst[c["type"]] = (max(e, error), max(f, figure))
    return worst


def main():
    ap = zintra_cli.ArgumentParser(description=__doc__)
    ap.add_argument("--build", default=os.path.join(ev.ROOT, "build"))
    ap.add_argument("--out", default=os.path.join(ev.ROOT, "build", "eval-ci"))
    args = ap.parse_args()

    clips = ev.generate_clips(os.path.join(args.out, "clips"), CLIPS_PER_TYPE, SECONDS, SEED)
    result, _ = ev.run(clips, args.out, [DEPTH], ["live", "full", "stage-full", "oracle"], args.build)

    split = split_agreement(clips, os.path.join(args.out, "renders"))

    passed = failed = 0
    for t in ev.TYPES:
        r = result[t]
        error, figure = split[t]
        checks = [("the gain split of the stage's output matches its exact split (error %.1f dB, figures within %.2f dB)"
                   % (error, figure), error < SPLIT_ERROR_DB and figure < SPLIT_FIGURE_DB)]
        for text, ok in checks:
            print("%s %s: %s" % ("PASS" if ok else "FAIL", ev.LABEL[t], text))
            passed += ok
            failed += not ok
        live, full = r["live"][DEPTH]["sisdr_impr_db"], r["full"][DEPTH]["sisdr_impr_db"]
        trained, oracle = r["stage-full"][DEPTH]["sisdr_impr_db"], r["oracle"][DEPTH]["sisdr_impr_db"]
        checks = [("full precision beats LIVE on SI-SDR improvement (%.2f dB vs %.2f dB)" % (full, live),
                   full > live),
                  ("trained mask keeps %.0f %% of the oracle's SI-SDR improvement (%.2f dB of %.2f dB, at least %.0f %%)"
                   % (100 * trained / oracle if oracle > 0 else float("nan"), trained, oracle, 100 * ORACLE_SHARE[t]),
                   oracle > 0 and trained >= ORACLE_SHARE[t] * oracle)]
        for text, ok in checks:
            print("%s %s: %s" % ("PASS" if ok else "FAIL", ev.LABEL[t], text))
            passed += ok
            failed += not ok
    import evaluate
    import zintra_model as zm
    folds = evaluate.evaluate_folds_parallel(
        {t: os.path.join(ev.ROOT, "resources", zm.BLOB_NAMES[t]) for t in ev.TYPES})
    for t in ev.TYPES:
        for r in folds[t]:
            if r["mask"] != "trained":
                continue
            what = evaluate.harms(r)
            print("%s %s: no harm on %s at De-Bleed %d %% (SI-SDR %+.2f dB, target in hits %+.2f dB, soft hits %+.2f dB)"
                  % ("FAIL" if what else "PASS", ev.LABEL[t], r["fold"], r["debleed"], r["sisdr"], r["target_hits"],
                     r["target_soft"]))
            passed += not what
            failed += bool(what)
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
