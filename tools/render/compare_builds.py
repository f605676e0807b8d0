#!/usr/bin/python3
"""Renders the same clips through two builds and says how far their outputs lie apart.

    compare_builds.py OLD_BUILD NEW_BUILD [--scenes 2] [--seconds 6] [--block 512]

OLD_BUILD and NEW_BUILD are build folders (each with tools/render/zintra-render).
The clips are the synthesised demo tracks (snare and kick, run as every drum
source) and validation clips from validation_clips.py (each run as its own
source); every clip goes through LIVE and full precision with De-Bleed 0, 50
and 100, Listen Removed and bypass. For each render it prints the largest
absolute difference between the two outputs and how far the difference's
energy lies below the output's, and it fails (exit status 1) when a render
differs by more than 1e-4 or lies less than 90 dB down.
"""

import os
import subprocess
import sys
import tempfile

import numpy as np
import soundfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "train"))

import zintra_cli  # noqa: E402

MAX_DIFFERENCE = 1e-4
MIN_RESIDUAL_DB = 90.0
SOURCES = ["kick", "snare", "bottom", "toms"]
MODEL_SOURCE = {"kick": 0, "snaretop": 1, "snarebottom": 2, "toms": 3}


def modes():
    for live in (1, 0):
        name = "LIVE" if live else "full"
        for debleed in (0, 50, 100):
            yield "%s debleed %d" % (name, debleed), {"live": live, "debleed": debleed}
        yield "%s listen removed" % name, {"live": live, "debleed": 50, "delta": 1}
        yield "%s bypass" % name, {"live": live, "debleed": 50, "bypass": 1}


def render(build, track, source, values, block, out):
    tool = os.path.join(build, "tools", "render", "zintra-render")
    cmd = [tool, "--in", track, "--out", out, "--source", str(source), "--block", str(block)]
    for key, value in values.items():
        cmd += ["--set", "%s=%s" % (key, value)]
    subprocess.run(cmd, check=True, stdout=subprocess.DEVNULL)
    audio, _ = soundfile.read(out, dtype="float64", always_2d=True)
    return audio


def clips(new_build, work, scenes, seconds):
    """(name, track path, sources) for the demo tracks and the validation clips."""
    democlip = os.path.join(new_build, "tools", "render", "zintra-democlip")
    for target in ("snare", "kick"):
        path = os.path.join(work, "demo-%s.wav" % target)
        subprocess.run([democlip, "--out", path, "--target", target], check=True, stdout=subprocess.DEVNULL)
        # The demo track is mono; a stereo copy with the channels apart
        # exercises both channels' lanes.
        mono, rate = soundfile.read(path, dtype="float32", always_2d=True)
        stereo = np.stack([mono[:, 0], np.roll(mono[:, 0], 977) * 0.7], axis=1)
        stereo_path = os.path.join(work, "demo-%s-stereo.wav" % target)
        soundfile.write(stereo_path, stereo, rate, subtype="FLOAT")
        yield "demo %s" % target, path, range(4)
        yield "demo %s stereo" % target, stereo_path, range(4)

    folder = os.path.join(work, "validation")
    subprocess.run([sys.executable, os.path.join(HERE, "validation_clips.py"), folder,
                    "--scenes", str(scenes), "--seconds", str(seconds)], check=True, stdout=subprocess.DEVNULL)
    for model, source in MODEL_SOURCE.items():
        for i in range(scenes):
            stem = os.path.join(folder, model, "%s-%02d" % (model, i))
            target, rate = soundfile.read(stem + "-target.wav", dtype="float32")
            bleed, _ = soundfile.read(stem + "-bleed.wav", dtype="float32")
            path = stem + "-track.wav"
            soundfile.write(path, target + bleed, rate, subtype="FLOAT")
            yield "%s %02d" % (model, i), path, [source]


def main():
    ap = zintra_cli.ArgumentParser(description=__doc__)
    ap.add_argument("old_build")
    ap.add_argument("new_build")
    ap.add_argument("--scenes", type=int, default=2)
    ap.add_argument("--seconds", type=float, default=6.0)
    ap.add_argument("--block", type=int, default=512)
    args = ap.parse_args()

    failed = 0
    worst_difference, worst_residual = 0.0, float("inf")
    with tempfile.TemporaryDirectory() as work:
        print("| clip | source | mode | max abs difference | residual below output (dB) |")
        print("|---|---|---|---|---|")
        for name, track, sources in clips(os.path.abspath(args.new_build), work, args.scenes, args.seconds):
            for source in sources:
                for mode, values in modes():
                    old = render(args.old_build, track, source, values, args.block, os.path.join(work, "old.wav"))
                    new = render(args.new_build, track, source, values, args.block, os.path.join(work, "new.wav"))
                    difference = float(np.max(np.abs(old - new)))
                    residual = float(np.sum((old - new) ** 2))
                    energy = float(np.sum(old ** 2))
                    below = 10 * np.log10(energy / residual) if residual > 0 else float("inf")
                    bad = difference > MAX_DIFFERENCE or below < MIN_RESIDUAL_DB
                    failed += bad
                    worst_difference = max(worst_difference, difference)
                    worst_residual = min(worst_residual, below)
                    print("| %s | %s | %s | %.2e | %.1f |%s" % (name, SOURCES[source], mode, difference, below,
                                                                 " FAILS" if bad else ""), flush=True)
    print("\nWorst: max abs difference %.2e, residual %.1f dB below the output; %d render(s) outside "
          "1e-4 / 90 dB." % (worst_difference, worst_residual, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
