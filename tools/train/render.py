"""Synthetic close-mic tracks: the target drum as its own mic hears it, and
separately everything else that leaks into that mic.

A scene is a performance (groove, fills, ghost notes, flams, open hats, cymbal
washes) played on instruments drawn from the library; each non-target
instrument reaches the target mic through its own bleed path (level, delay,
colour, short room). Keeping target and bleed apart is what lets training and
validation know exactly what the mask should keep.
"""

import numpy as np
from scipy.signal import butter, fftconvolve, lfilter, resample_poly, sosfilt

RATES = (44100, 48000, 88200, 96000)

# Bleed level ranges (dB relative to a target hit of the same velocity) per
# target model and bleed source group.
BLEED_DB = {
    "kick":        {"kick": None, "snare": (-26, -8), "tom": (-30, -10), "hat": (-35, -15), "cym": (-35, -12), "perc": (-35, -18)},
    "snaretop":    {"kick": (-26, -8), "snare": None, "tom": (-26, -8), "hat": (-22, -6), "cym": (-28, -8), "perc": (-32, -12)},
    "snarebottom": {"kick": (-16, -4), "snare": None, "tom": (-26, -8), "hat": (-32, -14), "cym": (-32, -12), "perc": (-35, -15)},
    "toms":        {"kick": (-26, -8), "snare": (-20, -6), "tom": (-22, -6), "hat": (-30, -10), "cym": (-26, -6), "perc": (-32, -14)},
}
TARGET_CATEGORY = {"kick": "kick", "snaretop": "snare", "snarebottom": "snare", "toms": "tom"}
GROUP = {"kick": "kick", "snare": "snare", "tom": "tom", "hat_closed": "hat", "hat_open": "hat",
         "hat_pedal": "hat", "ride": "cym", "crash": "cym", "perc": "perc"}


def velocity_gain(v):
    return float(v) ** 1.6


# ---------------------------------------------------------------------------
# Performance

def groove(rng, dur, target):
    """Event lists {voice: [(time_s, velocity)]}; voices are categories, toms are
    'tom0'..'tomN'."""
    bpm = rng.uniform(70, 190)
    step = 60.0 / bpm / 4
    n_toms = int(rng.integers(2, 5))
    ev = {}

    def add(voice, t, v):
        if 0 <= t < dur:
            ev.setdefault(voice, []).append((t, float(np.clip(v, 0.05, 1.0))))

    kick_p = np.array([0.95, 0.05, 0.2, 0.1, 0.1, 0.05, 0.3, 0.1, 0.6, 0.1, 0.35, 0.1, 0.1, 0.1, 0.3, 0.15])
    kick_p = np.clip(kick_p * rng.uniform(0.5, 1.6), 0, 1)
    ghost_p = rng.uniform(0.0, 0.45) * (1.6 if target.startswith("snare") else 1.0)
    flam_p = rng.uniform(0.0, 0.25)
    fill_p = rng.uniform(0.15, 0.4) if target != "toms" else rng.uniform(0.5, 0.9)
    tom_groove = target == "toms" and rng.random() < 0.35
    hats = rng.choice(["hat8", "hat16", "ride", "open", "none"], p=[0.35, 0.25, 0.2, 0.12, 0.08])
    level = rng.uniform(0.6, 1.0)        # the drummer's overall dynamics
    soft_kicks = rng.random() < 0.4
    jitter = rng.uniform(0.0, 0.008)
    n_steps = int(dur / step) + 1
    fill_start = {b: 16 - int(rng.integers(4, 9)) for b in range(n_steps // 16 + 1) if rng.random() < fill_p}
    for s in range(n_steps):
        pos = s % 16
        bar = s // 16
        t = s * step + rng.normal(0, jitter)
        if bar in fill_start and pos >= fill_start[bar]:
            f0 = fill_start[bar]
            voice = "tom%d" % min(n_toms - 1, (pos - f0) * n_toms // (16 - f0)) if rng.random() < 0.8 else "snare"
            add(voice, t, level * rng.uniform(0.45, 1.0))
            if rng.random() < 0.3:
                add("kick", t, level * rng.uniform(0.5, 1.0))
            continue
        if rng.random() < kick_p[pos]:
            v = rng.uniform(0.15, 0.6) if soft_kicks and rng.random() < 0.4 else rng.uniform(0.6, 1.0)
            add("kick", t, level * v)
        if pos in (4, 12) and rng.random() < 0.93:
            v = level * rng.uniform(0.7, 1.0)
            add("snare", t, v)
            if rng.random() < flam_p:
                add("snare", t - rng.uniform(0.012, 0.04), v * rng.uniform(0.25, 0.55))
        elif rng.random() < ghost_p * (0.5 if pos % 2 == 0 else 1.0):
            add("snare", t, rng.uniform(0.07, 0.32))
        if tom_groove and pos % 4 == 2:
            add("tom%d" % (n_toms - 1), t, level * rng.uniform(0.5, 0.95))
        if hats in ("hat8", "open") and pos % 2 == 0 or hats == "hat16":
            accent = 1.0 if pos % 4 == 0 else rng.uniform(0.45, 0.8)
            if hats == "open" and pos % 4 == 2 and rng.random() < 0.6:
                add("hat_open", t, level * rng.uniform(0.5, 1.0))
            else:
                add("hat_closed", t, level * accent * rng.uniform(0.6, 1.0))
        elif hats == "ride" and pos % 2 == 0:
            add("ride", t, level * rng.uniform(0.4, 0.9))
        if hats != "none" and pos % 4 == 2 and rng.random() < 0.07:
            add("hat_pedal", t, rng.uniform(0.3, 0.7))
        if pos == 0 and rng.random() < 0.3:
            add("crash", t, level * rng.uniform(0.6, 1.0))
        if rng.random() < 0.03:
            add("perc", t, rng.uniform(0.3, 0.9))
    if rng.random() < 0.25:      # a cymbal wash riding over the hits
        add("crash", rng.uniform(0, dur * 0.5), rng.uniform(0.6, 1.0))
    for voice in ev:
        ev[voice].sort()
    return ev, n_toms


# ---------------------------------------------------------------------------
# Instruments and stems

def pitch_shift(x, factor):
    if abs(factor - 1.0) < 1e-4:
        return x
    n = int(len(x) / factor)
    return np.interp(np.arange(n) * factor, np.arange(len(x)), x).astype(np.float32)


def render_voice(rng, inst, events, rate, n, factor, choke_times=None):
    out = np.zeros(n, np.float32)
    for t, v in events:
        x = pitch_shift(inst.pick(rng, v, rate), factor)
        i0 = int(round(t * rate))
        if i0 >= n:
            continue
        seg = x[:n - i0] * velocity_gain(v)
        if choke_times is not None:
            later = [c for c in choke_times if c > t + 0.02]
            if later:
                stop = int((later[0] - t) * rate)
                if stop < len(seg):
                    fade = min(int(0.015 * rate), len(seg) - stop)
                    seg = seg.copy()
                    seg[stop:stop + fade] *= np.linspace(1, 0, fade)
                    seg[stop + fade:] = 0
        out[i0:i0 + len(seg)] += seg
    return out


def biquad_peak(rate, f0, gain_db, q):
    a = 10 ** (gain_db / 40)
    w = 2 * np.pi * f0 / rate
    alpha = np.sin(w) / (2 * q)
    b = np.array([1 + alpha * a, -2 * np.cos(w), 1 - alpha * a])
    den = np.array([1 + alpha / a, -2 * np.cos(w), 1 - alpha / a])
    return b / den[0], den / den[0]


def random_eq(rng, x, rate, n_peaks=2, max_db=6.0):
    for _ in range(n_peaks):
        f0 = np.exp(rng.uniform(np.log(60), np.log(min(14000, rate * 0.4))))
        b, a = biquad_peak(rate, f0, rng.uniform(-max_db, max_db), rng.uniform(0.5, 2.0))
        x = lfilter(b, a, x)
    return x.astype(np.float32)


# A bleed path's delay: the distance between the drums and the mic, from a
# close neighbour to the far side of a large kit.
BLEED_DELAY_S = (0.0003, 0.010)
# Bleed levels are drawn this much beyond each BLEED_DB range: mics are placed
# closer to or further from the neighbours than any one session shows.
BLEED_DB_WIDEN = 3.0


def bleed_path(rng, x, rate, level_db):
    """Level, delay, off-axis colour (low-pass, high-pass, peaks) and a room."""
    d = int(round(rng.uniform(*BLEED_DELAY_S) * rate))
    y = np.concatenate([np.zeros(d, np.float32), x[:len(x) - d]]) if d > 0 else x.copy()
    if rng.random() < 0.7:
        sos = butter(int(rng.integers(1, 3)), min(rng.uniform(1500, 16000), rate * 0.45) / (rate / 2), output="sos")
        y = sosfilt(sos, y)
    if rng.random() < 0.5:
        sos = butter(1, rng.uniform(30, 400) / (rate / 2), btype="high", output="sos")
        y = sosfilt(sos, y)
    y = random_eq(rng, y, rate, n_peaks=2, max_db=6.0)
    rt60 = rng.uniform(0.1, 1.2)
    m = int(rt60 * rate)
    tail = rng.standard_normal(m).astype(np.float32) * np.exp(-6.9 * np.arange(m) / m).astype(np.float32)
    pre = int(rng.uniform(0.001, 0.02) * rate)
    ir = np.zeros(pre + m, np.float32)
    ir[0] = 1.0
    tail_db = rng.uniform(-26, -3)
    ir[pre:] += tail * np.sqrt(10 ** (tail_db / 10) / max(np.sum(tail ** 2), 1e-12))
    y = fftconvolve(y, ir)[:len(x)]
    return (y * 10 ** (level_db / 20)).astype(np.float32)


def biquad_high_shelf(rate, f0, gain_db):
    a = 10 ** (gain_db / 40)
    w = 2 * np.pi * f0 / rate
    alpha = np.sin(w) / np.sqrt(2)
    c = np.cos(w)
    b = a * np.array([(a + 1) + (a - 1) * c + 2 * np.sqrt(a) * alpha, -2 * ((a - 1) + (a + 1) * c),
                      (a + 1) + (a - 1) * c - 2 * np.sqrt(a) * alpha])
    den = np.array([(a + 1) - (a - 1) * c + 2 * np.sqrt(a) * alpha, 2 * ((a - 1) - (a + 1) * c),
                    (a + 1) - (a - 1) * c - 2 * np.sqrt(a) * alpha])
    return b / den[0], den / den[0]


def _energy(x):
    return float(np.sum(np.asarray(x, np.float64) ** 2))


def _scaled_to(x, reference, level_db):
    """x at level_db relative to reference's energy."""
    return x * np.sqrt(_energy(reference) * 10 ** (level_db / 10) / max(_energy(x), 1e-20))


def _hit_envelope(rng, x, rate):
    env = np.abs(x).astype(np.float64)
    a = np.exp(-1.0 / (rng.uniform(0.05, 0.3) * rate))
    return lfilter([1 - a], [1, -a], env)


def bottom_shell(rng, x, rate):
    """The drum as heard from below: high-passed at a corner anywhere from
    80 to 700 Hz and brightened by a high shelf."""
    corner = np.exp(rng.uniform(np.log(80), np.log(700)))
    sos = butter(int(rng.integers(1, 4)), corner / (rate / 2), btype="high", output="sos")
    y = sosfilt(sos, x)
    b, a = biquad_high_shelf(rate, rng.uniform(1500, min(6000, rate * 0.3)), rng.uniform(0, 12))
    return lfilter(b, a, y)


def wire_buzz(rng, x, rate):
    """Snare wires as band-passed noise following the hit's envelope."""
    noise = rng.standard_normal(len(x))
    sos = butter(2, [rng.uniform(1000, 3500) / (rate / 2), min(rng.uniform(7000, 16000), rate * 0.45) / (rate / 2)],
                 btype="band", output="sos")
    return sosfilt(sos, noise) * _hit_envelope(rng, x, rate)


def wire_rattle(rng, x, rate):
    """Snare wires as a dense train of tiny ringing clicks, each wire slapping
    the head, thickest where the hit is loudest."""
    env = _hit_envelope(rng, x, rate)
    density = rng.uniform(1500, 8000) / rate * env / max(float(np.max(env)), 1e-20)
    clicks = (rng.random(len(x)) < density) * rng.standard_normal(len(x))
    kernel = np.zeros(int(0.004 * rate))
    t = np.arange(len(kernel)) / rate
    for _ in range(3):
        f = rng.uniform(2000, min(9000, rate * 0.4))
        kernel += np.sin(2 * np.pi * f * t) * np.exp(-t / rng.uniform(0.0003, 0.0015)) * rng.uniform(0.5, 1.0)
    return fftconvolve(clicks, kernel)[:len(x)] * np.sqrt(env / max(float(np.max(env)), 1e-20))


def floor_comb(rng, x, rate):
    """The mic also hears the drum off the floor a few milliseconds later."""
    d = int(rng.uniform(0.001, 0.004) * rate)
    y = np.array(x, np.float64)
    y[d:] += rng.uniform(0.3, 0.7) * x[:len(x) - d]
    return y


def _family_shell(rng, x, rate):
    return bottom_shell(rng, x, rate)


def _family_buzz(rng, x, rate):
    wires = wire_buzz(rng, x, rate)
    return wires + _scaled_to(bottom_shell(rng, x, rate), wires, rng.uniform(-24, -10))


def _family_blend(rng, x, rate):
    shell = bottom_shell(rng, x, rate)
    return shell + _scaled_to(wire_buzz(rng, x, rate), shell, rng.uniform(-10, 6))


def _family_rattle(rng, x, rate):
    shell = bottom_shell(rng, x, rate)
    return floor_comb(rng, shell + _scaled_to(wire_rattle(rng, x, rate), shell, rng.uniform(-8, 6)), rate)


# Ways to make a bottom mic out of a snare one-shot. Real bottom mics differ in
# make, distance and angle and in how much wire they hear; a net trained on one
# emulation learns that emulation instead of a bottom mic. "rattle" is built
# another way again (clicks rather than noise, a floor reflection) and is never
# used in training: validation on it shows how the net copes with a bottom mic
# unlike any it has heard.
SNARE_BOTTOM_FAMILIES = {"shell": _family_shell, "buzz": _family_buzz, "blend": _family_blend,
                         "rattle": _family_rattle}
TRAINING_FAMILIES = ("shell", "buzz", "blend")


def snare_bottom(rng, x, rate, family):
    """A bottom mic: a family's emulation at 0 to -9 dB of the top's energy,
    in opposite polarity."""
    y = _scaled_to(SNARE_BOTTOM_FAMILIES[family](rng, x, rate), x, rng.uniform(-9, 0))
    return (-y).astype(np.float32)


def recording_chain(rng, T, B):
    """Gain staging into a preamp that saturates a little. The saturation is an
    instantaneous gain of the summed track; target and bleed both take it, so
    they still add up to the mic's signal and the best mask stays defined."""
    if rng.random() < 0.5:
        return T, B
    x = T.astype(np.float64) + B
    drive = rng.uniform(0.2, 1.2) / max(float(np.max(np.abs(x))), 1e-20)
    xd = x * drive
    live = np.abs(xd) > 1e-9
    safe = np.where(live, xd, 1.0)
    g = np.where(live, np.tanh(safe) / safe, 1.0)
    return (T * g).astype(np.float32), (B * g).astype(np.float32)


def pick_instruments(rng, lib, target, n_toms, extra):
    """Chooses a kit around the target: mostly from the target's own kit, sometimes
    mixed across kits (augmentation)."""
    target_cat = TARGET_CATEGORY[target]
    pool = lib.instruments + extra
    candidates = [i for i in pool if i.category == target_cat]
    main = candidates[rng.integers(len(candidates))]
    mixed = rng.random() < 0.35

    def choose(cat, avoid=()):
        same = [i for i in pool if i.category == cat and i.kit == main.kit and i not in avoid]
        anyk = [i for i in pool if i.category == cat and i not in avoid]
        src = same if same and not mixed else anyk
        if not src:
            src = [i for i in pool if i.category == cat]
        return src[rng.integers(len(src))] if src else None

    voices = {}
    if target_cat == "tom":
        voices["tom0"] = main
    else:
        voices[target_cat] = main
    for cat in ("kick", "snare", "hat_closed", "hat_open", "hat_pedal", "ride", "crash", "perc"):
        if cat not in voices:
            voices[cat] = choose(cat)
    used = [main] if target_cat == "tom" else []
    for k in range(n_toms):
        name = "tom%d" % k
        if name not in voices:
            inst = choose("tom", avoid=used)
            voices[name] = inst
            if inst is not None:
                used.append(inst)
    return voices


def render_scene(rng, lib, target, rate, n, extra=(), families=TRAINING_FAMILIES):
    """Returns (target track, bleed track, target hits [(sample, velocity)]).
    A snare-bottom scene's mic is made by one of families, drawn per scene."""
    base = rate // 2 if rate > 50000 else rate
    nb = n // (rate // base)
    dur = nb / base
    ev, n_toms = groove(rng, dur, target)
    voices = pick_instruments(rng, lib, target, n_toms, list(extra))
    target_cat = TARGET_CATEGORY[target]
    if target == "toms":
        # the mic'd tom is tom0; make sure it plays beyond fills
        k = int(rng.integers(n_toms))
        ev["tom0"], ev["tom%d" % k] = ev.get("tom%d" % k, []), ev.get("tom0", [])
    target_voice = "tom0" if target == "toms" else target_cat
    family = families[int(rng.integers(len(families)))] if target == "snarebottom" else None
    if len(ev.get(target_voice, [])) < 2:
        ev[target_voice] = sorted(ev.get(target_voice, []) + [(rng.uniform(0, dur * 0.9), rng.uniform(0.3, 1.0))
                                                               for _ in range(3)])
    hat_times = [t for v in ("hat_closed", "hat_pedal") for t, _ in ev.get(v, [])]
    hat_times.sort()
    T = np.zeros(nb, np.float32)
    B = np.zeros(nb, np.float32)
    for voice, events in ev.items():
        inst = voices.get(voice)
        if inst is None:
            continue
        # toms are tuned far more freely than kicks and snares
        semitones = 3.0 if voice.startswith("tom") else 1.5
        factor = 2 ** (rng.uniform(-semitones, semitones) / 12)
        stem = render_voice(rng, inst, events, base, nb, factor, hat_times if voice == "hat_open" else None)
        if voice == target_voice:
            stem = random_eq(rng, stem, base, n_peaks=3, max_db=8.0)
            if target == "snarebottom":
                stem = snare_bottom(rng, stem, base, family)
            T += stem
        else:
            group = GROUP[inst.category]
            rng_db = BLEED_DB[target][group]
            if rng_db is None:
                continue
            if target == "toms" and group == "tom":
                rng_db = (-24, -8)
            B += bleed_path(rng, stem, base, rng.uniform(rng_db[0] - BLEED_DB_WIDEN, rng_db[1] + BLEED_DB_WIDEN))
    ref = np.sqrt(np.mean(T ** 2) + 1e-12)
    noise_db = rng.uniform(-85, -55)
    B += (rng.standard_normal(nb) * ref * 10 ** (noise_db / 20)).astype(np.float32)
    T, B = recording_chain(rng, T, B)
    if rate != base:
        T = resample_poly(T, 2, 1).astype(np.float32)
        B = resample_poly(B, 2, 1).astype(np.float32)
    scale = 10 ** (rng.uniform(-40, -3) / 20) / max(np.max(np.abs(T + B)), 1e-9)
    hits = [(int(round(t * rate)), v) for t, v in ev[target_voice]]
    T = np.pad(T, (0, max(0, n - len(T))))[:n] * scale
    B = np.pad(B, (0, max(0, n - len(B))))[:n] * scale
    # the preamp's own hiss, at the session's rate and independent of the level
    B += (rng.standard_normal(n) * 10 ** (rng.uniform(-110, -75) / 20)).astype(np.float32)
    return T.astype(np.float32), B.astype(np.float32), hits
