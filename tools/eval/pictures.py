"""One picture per clip: spectrograms of the input, the output and what was
removed, and the levels of target, bleed and output over time."""

import io

import numpy as np


def level_db(x, rate, ms=10.0):
    n = max(int(rate * ms / 1000), 1)
    frames = len(x) // n
    x = x[:frames * n].astype(np.float64).reshape(frames, n)
    return np.arange(frames) * n / rate, 10 * np.log10(np.mean(x * x, axis=1) + 1e-12)


def draw(path, clip, out, target_out, bleed_out, title):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    rate = clip["rate"]
    mix = clip["T"] + clip["B"]
    seconds = min(len(mix) / rate, 4.0)      # a few bars show the hits and the gaps between them
    n = int(seconds * rate)
    signals = [("input (target + bleed)", mix[:n]), ("output", out[:n]), ("removed (input - output)", (mix - out)[:n])]

    fig, axes = plt.subplots(4, 1, figsize=(8, 8.4), sharex=True,
                             gridspec_kw=dict(height_ratios=[1, 1, 1, 1.1]))
    peak = 20 * np.log10(np.max(np.abs(mix[:n])) + 1e-12)
    for ax, (name, x) in zip(axes, signals):
        ax.specgram(x, NFFT=1024, Fs=rate, noverlap=768, cmap="magma", vmin=peak - 110, vmax=peak - 20,
                    scale="dB", mode="psd")
        ax.set_ylim(20, min(rate / 2, 16000))
        ax.set_yscale("symlog", linthresh=500)
        ax.set_ylabel("Hz")
        ax.set_title(name, fontsize=9, loc="left")

    ax = axes[3]
    for name, x, style in [("target", clip["T"][:n], dict(color="tab:blue", lw=1.2)),
                           ("bleed", clip["B"][:n], dict(color="tab:red", lw=0.9, alpha=0.8)),
                           ("output", out[:n], dict(color="tab:green", lw=1.0)),
                           ("bleed left in output", bleed_out[:n], dict(color="tab:red", lw=0.9, ls=":"))]:
        t, lv = level_db(x, rate)
        ax.plot(t, lv, label=name, **style)
    ax.set_ylim(peak - 80, peak + 3)
    ax.set_ylabel("dBFS (10 ms RMS)")
    ax.set_xlabel("s")
    ax.legend(fontsize=7, ncol=4, loc="lower right")
    ax.set_xlim(0, seconds)
    fig.suptitle(title, fontsize=10)
    fig.tight_layout()
    # A 128-colour palette keeps the committed pictures small; the colour maps
    # lose nothing one can see.
    buffer = io.BytesIO()
    fig.savefig(buffer, dpi=64, format="png")
    plt.close(fig)
    from PIL import Image
    buffer.seek(0)
    Image.open(buffer).convert("RGB").quantize(colors=128, method=Image.Quantize.MAXCOVERAGE).save(path, optimize=True)
