#!/usr/bin/python3
"""Bleed-removal figures of Zintra, per drum type and operating mode.

    eval.py [--out build/eval] [--clips-per-type 8] [--seconds 8] [--debleed 0 50 100]
            [--stems DIR] [--pictures DIR] [--markdown FILE] [--json FILE]

Clips: generated from the held-out validation kits with the training
pipeline's scene renderer (tools/train/render.py, kits chosen by
tools/train/library.py), or, with --stems DIR, every NAME-target.wav with its
NAME-bleed.wav under DIR (the drum type is the sub-folder or the name's
prefix: kick, snaretop, snarebottom, toms; hits come from NAME-hits.txt,
"sample [velocity]" per line, or are found in the target). Each mixture is
scaled to peak at -6 dBFS, the gain staging the default threshold expects.

Every clip goes through ZintraProcessor in-process (zintra-evalrender,
latency removed) in each mode at each De-Bleed amount:

  whole chain (processBlock):  LIVE, full precision, full precision with the
                               model switched off (band expander)
  spectral stage alone:        full precision (trained mask), band expander,
                               and the oracle band mask: the band Wiener mask
                               from the known stems, through the plug-in's
                               own stage (its C library, tools/stage)

The spectral stage alone is split into the target's and the bleed's share
exactly (its gains applied to each stem). The whole chain is not linear, so
its output is split by its own time-frequency gain: G = OUT / MIX per bin of
a 512-point STFT (hop 128), applied to the target and to the bleed.

Figures per drum type (energies pooled over the clips):
  SI-SDR impr.        SI-SDR of the output against the target minus that of
                      the unprocessed mixture, mean over clips, dB
  bleed red. between  bleed energy removed outside the hit windows, dB
  bleed red. hits     the same within the hit windows (100 ms after a hit), dB
  target lost         target energy lost within the hit windows, dB
  ghost kept          soft hits (velocity < 0.35) that lose less than 6 dB
                      of their own energy, of all soft hits
"""

import json
import os
import struct
import subprocess
import sys
import time

import numpy as np
import soundfile
from scipy.signal import istft as sp_istft
from scipy.signal import stft as sp_stft

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))
sys.path.insert(0, HERE)

import declared_sizes  # noqa: E402
import drum_sources  # noqa: E402
import stage  # noqa: E402
import zintra_cli  # noqa: E402
import zintra_model as zm  # noqa: E402

TYPES = drum_sources.names()
SOURCE = {name: drum_sources.index(name) for name in TYPES}
# How the tables name a drum type where its machine name reads badly.
LABEL = {name: {"snaretop": "snare top", "snarebottom": "snare bottom"}.get(name, name) for name in TYPES}
HIT_MS = 100.0
SOFT_VELOCITY = 0.35
GHOST_KEPT_DB = 6.0
MIX_PEAK_DBFS = -6.0
DECOMP_FRAME, DECOMP_HOP = 512, 128
CANCEL_FLOOR = 0.1
GAIN_LIMIT = 4.0

# Rows of the table: (key, label, kind). kind "chain" = whole processBlock
# output, "stage" = spectral stage alone, "oracle" = oracle mask in the stage.
ROWS = [("live", "LIVE", "chain"),
        ("full", "full precision", "chain"),
        ("expander", "full, model off (band expander)", "chain"),
        ("stage-full", "stage alone: trained mask", "stage"),
        ("stage-expander", "stage alone: band expander", "stage"),
        ("oracle", "stage alone: oracle band mask", "oracle")]


def log(msg, t0=time.time()):
    print("[%5.1f s] %s" % (time.time() - t0, msg), flush=True)


# ---------------------------------------------------------------------------
# Clips

def generate_clips(folder, per_type, seconds, seed):
    import library
    import render
    lib = library.load("validation")
    log("validation kits: " + ", ".join(lib.kits()))
    clips = []
    for t_index, name in enumerate(TYPES):
        rng = np.random.default_rng(seed + t_index)
        for i in range(per_type):
            rate = render.RATES[i % len(render.RATES)]
            n = int(seconds * rate) // zm.HOP * zm.HOP
            T, B, hits = render.render_scene(rng, lib, name, rate, n)
            clips.append(dict(name="%s-%02d" % (name, i), type=name, rate=rate, T=T, B=B, hits=hits))
    return clips


def find_hits(T, rate):
    """Hit starts and velocities of a target stem without a hit list: where
    the 10 ms power envelope rises 12 dB above its lowest value of the
    previous 30 ms and above half its highest value of the previous 150 ms
    (so the swell of a kick's body or a bump in a decay is not a new hit),
    within 50 dB of the loudest hit, at most one hit per 60 ms. The envelope
    is smoothed over a kick's whole waveform period, so its ripple does not
    count as a hit."""
    span = max(int(0.01 * rate), 1)
    power = np.convolve(T.astype(np.float64) ** 2, np.ones(span) / span)[:len(T)]
    back, gap, recent = int(0.03 * rate), int(0.06 * rate), int(0.15 * rate)
    floor = power.max() * 1e-5
    hits, last = [], -gap
    for i in range(back, len(power)):
        if i - last >= gap and power[i] > floor and power[i] > 16 * power[i - back:i].min() \
                and power[i] > 0.5 * power[max(i - recent, 0):i].max():
            hits.append(i - span // 2)
            last = i
    levels = [power[h:h + gap].max() for h in hits]
    top = max(levels) if levels else 1.0
    # Velocity as the scene renderer sets gain: velocity ** 1.6 in amplitude.
    return [(max(h, 0), float(np.sqrt(lv / top) ** (1 / 1.6))) for h, lv in zip(hits, levels)]


def refuse(message):
    """One line on stderr and exit status 1, for input that cannot be trusted."""
    sys.exit("eval.py: " + message)


def read_stem(path):
    """A stem as mono float32 and its rate; refuses one it cannot read whole."""
    if not os.path.isfile(path):
        refuse("no %s" % path)
    # libsndfile would read what there is of a file cut short, and say nothing.
    problem = declared_sizes.problem(path)
    if problem:
        refuse("%s %s" % (path, problem))
    try:
        samples, rate = soundfile.read(path, dtype="float32")
    except RuntimeError as e:
        refuse("cannot read %s: %s" % (path, str(e).splitlines()[0]))
    if len(samples) == 0:
        refuse("%s holds no samples" % path)
    return (samples.mean(axis=1) if samples.ndim > 1 else samples), rate


def read_hits(path, length):
    """(sample, velocity) per line; refuses a line it cannot read."""
    hits = []
    # Bytes that are not UTF-8 make a line that is not a number, not a crash.
    with open(path, encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            parts = line.split()
            if not parts:
                continue
            try:
                hit = (int(parts[0]), float(parts[1]) if len(parts) > 1 else 1.0)
            except ValueError:
                hit = (-1, 0.0)
            if len(parts) > 2 or not 0 <= hit[0] < length:
                refuse("%s line %d: expected \"sample [velocity]\" inside the clip, not %r"
                       % (path, number, line.strip()))
            hits.append(hit)
    return hits


def read_stems(folder):
    if not os.path.isdir(folder):
        refuse("no clips folder %s" % folder)
    clips = []
    for dirpath, _, files in sorted(os.walk(folder)):
        for f in sorted(files):
            if not f.endswith("-target.wav"):
                continue
            name = f[:-len("-target.wav")]
            # The manifest zintra-evalrender reads holds one UTF-8 line per clip.
            if "\n" in name or "\r" in name or not zintra_cli.is_utf8(os.path.join(dirpath, f)):
                refuse("%s: a clip's name and folder must be UTF-8 text, its name on one line"
                       % zintra_cli.shown(os.path.join(dirpath, f)))
            kind = os.path.basename(dirpath) if os.path.basename(dirpath) in TYPES else \
                next((t for t in sorted(TYPES, key=len, reverse=True) if name.startswith(t)), None)
            if kind is None:
                refuse("%s: cannot tell the drum type (sub-folder or name prefix: %s)" % (name, ", ".join(TYPES)))
            T, rate = read_stem(os.path.join(dirpath, f))
            B, rate_b = read_stem(os.path.join(dirpath, name + "-bleed.wav"))
            if rate != rate_b or len(T) != len(B):
                refuse("%s: target and bleed differ in rate or length" % name)
            hits_file = os.path.join(dirpath, name + "-hits.txt")
            hits = read_hits(hits_file, len(T)) if os.path.exists(hits_file) else find_hits(T, rate)
            clips.append(dict(name="%s-%s" % (kind, name) if not name.startswith(kind) else name,
                              type=kind, rate=rate, T=T, B=B, hits=hits))
    if not clips:
        refuse("no NAME-target.wav clips in %s" % folder)
    return clips


def write_clips(clips, folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "manifest.txt"), "w", encoding="utf-8") as manifest:
        for c in clips:
            scale = 10 ** (MIX_PEAK_DBFS / 20) / max(np.max(np.abs(c["T"] + c["B"])), 1e-9)
            c["T"] = (c["T"] * scale).astype(np.float32)
            c["B"] = (c["B"] * scale).astype(np.float32)
            soundfile.write(os.path.join(folder, c["name"] + "-target.wav"), c["T"], c["rate"], subtype="FLOAT")
            soundfile.write(os.path.join(folder, c["name"] + "-bleed.wav"), c["B"], c["rate"], subtype="FLOAT")
            with open(os.path.join(folder, c["name"] + "-hits.txt"), "w") as hits:
                hits.write("".join("%d %.3f\n" % (i, v) for i, v in c["hits"]))
            # A tab keeps a name with spaces, at its ends too, whole.
            manifest.write("%s\t%d\n" % (c["name"], SOURCE[c["type"]]))


# ---------------------------------------------------------------------------
# Splitting an output into the target's and the bleed's share

def split_by_gain(out, T, B, rate):
    """The whole chain's output as target and bleed shares: its
    time-frequency gain relative to the mixture, applied to each stem."""
    kw = dict(fs=rate, window="hann", nperseg=DECOMP_FRAME, noverlap=DECOMP_FRAME - DECOMP_HOP)
    _, _, SO = sp_stft(out, **kw)
    _, _, ST = sp_stft(T, **kw)
    _, _, SB = sp_stft(B, **kw)
    SM = ST + SB
    # Where target and bleed cancel in the mixture the ratio says nothing
    # about either; no stage of the chain amplifies by more than GAIN_LIMIT.
    stems = np.abs(ST) ** 2 + np.abs(SB) ** 2
    power = np.maximum(np.abs(SM) ** 2, CANCEL_FLOOR * stems) + 1e-12 * stems.mean() + 1e-30
    G = SO * np.conj(SM) / power
    magnitude = np.abs(G)
    G = np.where(magnitude > GAIN_LIMIT, G * (GAIN_LIMIT / np.maximum(magnitude, 1e-30)), G)
    n = len(out)
    To = sp_istft(G * ST, **kw)[1][:n]
    Bo = sp_istft(G * SB, **kw)[1][:n]
    return To.astype(np.float32), Bo.astype(np.float32)


def oracle_stage(T, B, rate, name, depth, A, S):
    ST, SB = zm.padded_stft(T), zm.padded_stft(B)
    ET, EB = zm.band_energies(np.abs(ST), A), zm.band_energies(np.abs(SB), A)
    band = ET / np.maximum(ET + EB, 1e-30)
    mask = (band @ S.T.astype(np.float64)).astype(np.float32)
    To, Bo = stage.apply(mask, T + B, [T, B], rate, name, depth)
    return To, Bo


# ---------------------------------------------------------------------------
# Figures

def hit_masks(hits, n, rate):
    span = int(HIT_MS * rate / 1000)
    loud = np.zeros(n, bool)
    allw = np.zeros(n, bool)
    for i, v in hits:
        allw[max(i, 0):min(i + span, n)] = True
        if v >= SOFT_VELOCITY:
            loud[max(i, 0):min(i + span, n)] = True
    soft_windows = []
    for i, v in hits:
        if v < SOFT_VELOCITY:
            w = np.zeros(n, bool)
            w[max(i, 0):min(i + span, n)] = True
            w &= ~loud
            if w.sum() >= span // 3:          # a ghost note half hidden under a loud hit says little
                soft_windows.append(w)
    return allw, soft_windows


def energy(x, w=None):
    x = x.astype(np.float64)
    return float(np.sum(x * x)) if w is None else float(np.sum(x[w] * x[w]))


def clip_figures(c, To, Bo):
    T, B = c["T"], c["B"]
    n = len(T)
    win, soft = hit_masks(c["hits"], n, c["rate"])
    f = dict(b_in_hits=energy(B, win), b_out_hits=energy(Bo, win),
             b_in_between=energy(B, ~win), b_out_between=energy(Bo, ~win),
             t_in_hits=energy(T, win), t_out_hits=energy(To, win),
             sisdr=stage.si_sdr(To + Bo, T) - stage.si_sdr(T + B, T),
             ghosts=len(soft),
             ghosts_kept=sum(1 for w in soft if energy(To, w) > energy(T, w) * 10 ** (-GHOST_KEPT_DB / 10)),
             soft_in=sum(energy(T, w) for w in soft), soft_out=sum(energy(To, w) for w in soft))
    return f


def db(before, after):
    return 10 * np.log10(max(before, 1e-30) / max(after, 1e-30))


def pool(figs):
    s = {k: sum(f[k] for f in figs) for k in figs[0] if k != "sisdr"}
    return dict(clips=len(figs),
                sisdr_impr_db=float(np.mean([f["sisdr"] for f in figs])),
                bleed_red_between_db=db(s["b_in_between"], s["b_out_between"]),
                bleed_red_hits_db=db(s["b_in_hits"], s["b_out_hits"]),
                target_lost_hits_db=db(s["t_in_hits"], s["t_out_hits"]),
                ghosts=int(s["ghosts"]), ghosts_kept=int(s["ghosts_kept"]),
                ghost_loss_db=db(s["soft_in"], s["soft_out"]) if s["ghosts"] else None)


# ---------------------------------------------------------------------------

def evalrender_binary(build):
    path = os.path.join(build, "tools", "eval", "zintra-evalrender")
    if not os.path.exists(path):
        sys.exit("%s is missing: build first (cmake --build %s --target zintra-evalrender)" % (path, build))
    return path


def run(clips, out, depths, rows, build, keep_outputs=None):
    """Renders every clip and returns {type: {row: {depth: figures}}} and, for
    keep_outputs (a set of (clip name, row, depth)), the signals."""
    # Absolute, so that a folder whose name starts with "-" is not taken for an option.
    clip_dir, render_dir = os.path.abspath(os.path.join(out, "clips")), os.path.abspath(os.path.join(out, "renders"))
    stage.use_build(build)
    write_clips(clips, clip_dir)
    modes = [r for r in ("live", "full", "expander") if r in rows or "stage-" + r in rows]
    log("rendering %d clips through ZintraProcessor (%s at De-Bleed %s)"
        % (len(clips), ", ".join(modes), ", ".join(str(d) for d in depths)))
    subprocess.run([evalrender_binary(build), "--clips", clip_dir, "--out", render_dir,
                    "--debleed", ",".join(str(d) for d in depths), "--modes", ",".join(modes)],
                   check=True, stdout=subprocess.DEVNULL)
    log("measuring")
    A, S = zm.band_matrices()
    figs, kept = {}, {}
    for c in clips:
        for row in rows:
            for d in depths:
                if row == "oracle":
                    To, Bo = oracle_stage(c["T"], c["B"], c["rate"], c["type"], d / 100.0, A, S)
                elif row.startswith("stage-"):
                    stem = os.path.join(render_dir, "%s-stage-%s-%d" % (c["name"], row[6:], d))
                    To = soundfile.read(stem + "-target.wav", dtype="float32")[0]
                    Bo = soundfile.read(stem + "-bleed.wav", dtype="float32")[0]
                else:
                    o = soundfile.read(os.path.join(render_dir, "%s-chain-%s-%d.wav" % (c["name"], row, d)),
                                       dtype="float32")[0]
                    To, Bo = split_by_gain(o, c["T"], c["B"], c["rate"])
                    if keep_outputs is not None and (c["name"], row, d) in keep_outputs:
                        kept[(c["name"], row, d)] = (o, To, Bo)
                figs.setdefault(c["type"], {}).setdefault(row, {}).setdefault(d, []).append(clip_figures(c, To, Bo))
    result = {t: {row: {d: pool(v) for d, v in by_d.items()} for row, by_d in by_row.items()}
              for t, by_row in figs.items()}
    return result, kept


def markdown(result, depths, rows):
    label = dict((k, l) for k, l, _ in ROWS)
    out = []
    for t in TYPES:
        if t not in result:
            continue
        n = next(iter(next(iter(result[t].values())).values()))["clips"]
        out.append("**%s** (%d clips)\n" % (LABEL[t], n))
        out.append("| mode | De-Bleed | SI-SDR impr. (dB) | bleed red. between hits (dB) | bleed red. in hits (dB) "
                   "| target lost in hits (dB) | ghost notes kept |")
        out.append("|---|---|---|---|---|---|---|")
        for row in rows:
            for d in depths:
                r = result[t][row][d]
                ghost = "%d/%d (%.1f dB lost)" % (r["ghosts_kept"], r["ghosts"], r["ghost_loss_db"]) \
                    if r["ghosts"] else "none played"
                out.append("| %s | %d %% | %.2f | %.1f | %.1f | %.2f | %s |" % (
                    label[row], d, r["sisdr_impr_db"], r["bleed_red_between_db"], r["bleed_red_hits_db"],
                    r["target_lost_hits_db"], ghost))
        out.append("")
    return "\n".join(out)


def main():
    ap = zintra_cli.ArgumentParser(description=__doc__)
    ap.add_argument("--out", default=os.path.join(ROOT, "build", "eval"))
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--stems", help="directory of NAME-target.wav / NAME-bleed.wav pairs instead of generated clips")
    ap.add_argument("--clips-per-type", type=int, default=8)
    ap.add_argument("--seconds", type=float, default=8.0)
    ap.add_argument("--seed", type=int, default=9009)
    ap.add_argument("--debleed", type=int, nargs="+", default=[0, 50, 100])
    ap.add_argument("--markdown")
    ap.add_argument("--json")
    ap.add_argument("--pictures", help="folder for one PNG per drum type (full precision at the highest De-Bleed given)")
    args = ap.parse_args()

    clips = read_stems(args.stems) if args.stems else \
        generate_clips(os.path.join(args.out, "clips"), args.clips_per_type, args.seconds, args.seed)
    if not clips:
        sys.exit("no clips")
    rows = [k for k, _, _ in ROWS]
    wanted = set()
    picture_depth = max(args.debleed)
    if args.pictures:
        first = {}
        for c in clips:
            first.setdefault(c["type"], c)
        wanted = {(c["name"], "full", picture_depth) for c in first.values()}
    result, kept = run(clips, args.out, args.debleed, rows, args.build, wanted)

    text = markdown(result, args.debleed, rows)
    print(text)
    if args.markdown:
        with open(args.markdown, "w") as f:
            f.write(text + "\n")
    if args.json:
        with open(args.json, "w") as f:
            json.dump(dict(clips=[dict(name=c["name"], type=c["type"], rate=c["rate"], seconds=len(c["T"]) / c["rate"],
                                       hits=len(c["hits"])) for c in clips],
                           mix_peak_dbfs=MIX_PEAK_DBFS, hit_window_ms=HIT_MS, soft_velocity=SOFT_VELOCITY,
                           results={t: {row: {str(d): r for d, r in by_d.items()} for row, by_d in by_row.items()}
                                    for t, by_row in result.items()}), f, indent=1)
    if args.pictures:
        import pictures
        os.makedirs(args.pictures, exist_ok=True)
        for c in clips:
            key = (c["name"], "full", picture_depth)
            if key in kept:
                o, To, Bo = kept[key]
                path = os.path.join(args.pictures, "%s.png" % c["type"])
                pictures.draw(path, c, o, To, Bo, "%s, full precision, De-Bleed %d %%" % (LABEL[c["type"]], picture_depth))
                log("wrote " + path)


if __name__ == "__main__":
    main()
