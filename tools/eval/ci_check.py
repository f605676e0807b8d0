#!/usr/bin/python3
"""CI check of bleed-removal quality, about a minute.

    ci_check.py [--build build] [--out build/eval-ci]

Renders a small fixed set of validation clips (3 per drum type, 6 s, the
held-out kits) through ZintraProcessor at De-Bleed 50 % (the default) and
fails when, for any drum type:
  - full precision (whole chain) no longer beats LIVE on SI-SDR improvement;
  - the trained mask in the spectral stage improves SI-SDR by less than half
    of what the oracle band mask does through the same post-processing.
Ends with the line "N passed, M failed"; exits non-zero on any failure.
"""

import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import eval as ev  # noqa: E402

CLIPS_PER_TYPE = 3
SECONDS = 6.0
SEED = 5150
DEPTH = 50
ORACLE_SHARE = 0.5


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ev.ROOT, "build"))
    ap.add_argument("--out", default=os.path.join(ev.ROOT, "build", "eval-ci"))
    args = ap.parse_args()

    clips = ev.generate_clips(os.path.join(args.out, "clips"), CLIPS_PER_TYPE, SECONDS, SEED)
    result, _ = ev.run(clips, args.out, [DEPTH], ["live", "full", "stage-full", "oracle"], args.build)

    passed = failed = 0
    for t in ev.TYPES:
        r = result[t]
        live, full = r["live"][DEPTH]["sisdr_impr_db"], r["full"][DEPTH]["sisdr_impr_db"]
        trained, oracle = r["stage-full"][DEPTH]["sisdr_impr_db"], r["oracle"][DEPTH]["sisdr_impr_db"]
        checks = [("full precision beats LIVE on SI-SDR improvement (%.2f dB vs %.2f dB)" % (full, live),
                   full > live),
                  ("trained mask keeps %.0f %% of the oracle's SI-SDR improvement (%.2f dB of %.2f dB, at least %.0f %%)"
                   % (100 * trained / oracle if oracle > 0 else float("nan"), trained, oracle, 100 * ORACLE_SHARE),
                   oracle > 0 and trained >= ORACLE_SHARE * oracle)]
        for text, ok in checks:
            print("%s %s: %s" % ("PASS" if ok else "FAIL", ev.LABEL[t], text))
            passed += ok
            failed += not ok
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
