"""Drum one-shots the project makes itself.

They widen the few real samples with shapes no kit has (tunings, decays,
brightness) and let the smoke run work on a machine without the sample
packages. Each call draws a new instrument from the generator.
"""

import numpy as np
from scipy.signal import butter, sosfilt

from library import BASE_RATES, Instrument, _loudness_normalise


def _env(n, sr, decay_s):
    t = np.arange(n) / sr
    return np.exp(-t / decay_s)


def _band_noise(rng, n, sr, lo, hi):
    sos = butter(2, [lo / (sr / 2), min(hi / (sr / 2), 0.99)], btype="band", output="sos")
    return sosfilt(sos, rng.standard_normal(n))


def kick(rng, sr, vel):
    n = int(0.6 * sr)
    t = np.arange(n) / sr
    f0 = rng.uniform(45, 70)
    sweep = rng.uniform(80, 250)
    f = f0 + sweep * np.exp(-t / rng.uniform(0.01, 0.04))
    body = np.sin(2 * np.pi * np.cumsum(f) / sr) * _env(n, sr, rng.uniform(0.12, 0.35))
    click = _band_noise(rng, n, sr, 1500, 8000) * _env(n, sr, 0.004) * rng.uniform(0.1, 0.6) * vel
    return body + click


def snare(rng, sr, vel, wires=1.0):
    n = int(0.5 * sr)
    t = np.arange(n) / sr
    f1 = rng.uniform(160, 260)
    tone = (np.sin(2 * np.pi * f1 * t) + 0.5 * np.sin(2 * np.pi * f1 * 1.6 * t)) * _env(n, sr, rng.uniform(0.04, 0.1))
    rattle = _band_noise(rng, n, sr, rng.uniform(1500, 3000), rng.uniform(8000, 14000))
    rattle *= _env(n, sr, rng.uniform(0.08, 0.2)) * rng.uniform(0.5, 1.5) * wires * (0.5 + vel)
    return tone + rattle


def tom(rng, sr, vel):
    n = int(1.0 * sr)
    t = np.arange(n) / sr
    f0 = rng.uniform(70, 220)
    f = f0 * (1 + 0.3 * np.exp(-t / 0.03))
    body = np.sin(2 * np.pi * np.cumsum(f) / sr) * _env(n, sr, rng.uniform(0.2, 0.6))
    stick = _band_noise(rng, n, sr, 1000, 6000) * _env(n, sr, 0.006) * 0.3 * vel
    return body + stick


def metal(rng, sr, vel, decay_s, lo, hi):
    n = int(min(4 * decay_s, 4.0) * sr)
    t = np.arange(n) / sr
    partials = rng.uniform(300, 900, size=6)
    sq = sum(np.sign(np.sin(2 * np.pi * p * t + rng.uniform(0, 6.3))) for p in partials)
    noise = rng.standard_normal(n)
    x = 0.5 * sq + noise
    sos = butter(2, [lo / (sr / 2), min(hi / (sr / 2), 0.99)], btype="band", output="sos")
    return sosfilt(sos, x) * _env(n, sr, decay_s) * (0.7 + 0.3 * vel)


def make_instrument(rng, category, layers=3):
    inst = Instrument("synth", "synth " + category, category)
    seed = int(rng.integers(1 << 31))
    hat_decay = {"hat_closed": 0.04, "hat_pedal": 0.06, "hat_open": 0.4, "ride": 1.2, "crash": 1.6}
    for j in range(layers):
        vel = (j + 1) / layers
        by_rate = {}
        for sr in BASE_RATES:
            r = np.random.default_rng(seed + j)      # same instrument at both rates
            if category == "kick":
                x = kick(r, sr, vel)
            elif category == "snare":
                x = snare(r, sr, vel)
            elif category == "tom":
                x = tom(r, sr, vel)
            elif category in hat_decay:
                lo = 5000 if category.startswith("hat") else 2500
                x = metal(r, sr, vel, hat_decay[category] * r.uniform(0.6, 1.5), lo, 16000)
            else:
                x = _band_noise(r, int(0.2 * sr), sr, 500, 5000) * _env(int(0.2 * sr), sr, 0.03)
            fade = int(0.01 * sr)
            x[-fade:] *= np.linspace(1, 0, fade)
            by_rate[sr] = _loudness_normalise(x / np.max(np.abs(x)), sr).astype(np.float32)
        inst.add((j) / layers, (j + 1) / layers, by_rate)
    return inst


def synth_kit(rng, per_category=2):
    out = []
    for cat in ("kick", "snare", "tom", "tom", "hat_closed", "hat_open", "hat_pedal", "ride", "crash", "perc"):
        for _ in range(per_category):
            out.append(make_instrument(rng, cat))
    return out
