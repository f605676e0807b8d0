"""The drum one-shots the models may learn from, sorted by kit and instrument.

Sources are fixed: the Debian packages hydrogen-drumkits (acoustic kits only,
never "The Black Pearl 1.0"), fluid-soundfont-gm, sonic-pi-samples and exadrums,
plus the drums that synth.py makes. Everything else is reserved for independent
evaluation and must not reach training, tuning or validation; hydrogen-data is
not read at all because it shares recordings with the excluded kit. Its kits
install into the same folder as hydrogen-drumkits', which is why kits are taken
only by the explicit name lists below, never by listing the folder.
"""

import os
import re
import struct
import xml.etree.ElementTree as ET

import numpy as np
import soundfile as sf
from scipy.signal import resample_poly

HYDROGEN_DIR = "/usr/share/hydrogen/data/drumkits"
FLUID_SF2 = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
SONIC_PI_DIR = "/usr/share/sonic-pi/samples"
EXADRUMS_DIR = "/usr/share/exadrums"

EXCLUDED_KITS = ("The Black Pearl 1.0",)

# Whole kits that only validation sees. Different players, drums and rooms from
# every training kit (the three Millo kits are one Ludwig set, so they stay together
# on the training side).
VALIDATION_KITS = ("ColomboAcousticDrumkit", "rumpf_kit_z01_h2")
TRAINING_KITS = ("Audiophob", "BJA_Pacific", "ForzeeStereo", "Millo-Drums_v.1",
                 "Millo_MultiLayered2", "Millo_MultiLayered3", "VariBreaks")
# Acoustic hand-percussion kits: only ever heard as bleed.
PERCUSSION_KITS = ("Gimme A Hand 1.0", "circAfrique v4")

CATEGORIES = ("kick", "snare", "tom", "hat_closed", "hat_open", "hat_pedal", "ride", "crash", "perc")
# Longest part of a one-shot we keep; beyond this only room tail or silence remains.
MAX_SECONDS = {"kick": 1.2, "snare": 1.2, "tom": 1.8, "hat_closed": 0.8, "hat_open": 2.0,
               "hat_pedal": 0.8, "ride": 3.5, "crash": 4.0, "perc": 1.0}
BASE_RATES = (44100, 48000)


def is_excluded(kit_name):
    return any(kit_name.strip().lower() == x.lower() for x in EXCLUDED_KITS)


def classify(name):
    """Instrument name -> category, or None for what we do not use (rolls, effects,
    unnamed slots)."""
    n = name.lower()
    if re.search(r"roll|sample:|zap|fx|whistle|^\d+$|^$|^[a-g]#?\d - *$", n):
        return None
    if re.search(r"kick|bass ?drum|bassdrum|\bbd\b", n):
        return "kick"
    if re.search(r"snare", n):
        return "snare"
    if re.search(r"\btom|floor", n):
        return "tom"
    if re.search(r"hat|\bhh\b|hh\b", n):
        if re.search(r"open|semi|\bop\b|free", n):
            return "hat_open"
        if re.search(r"pedal|\bpd\b", n):
            return "hat_pedal"
        return "hat_closed"
    if re.search(r"ride|\bbell", n):
        return "ride"
    if re.search(r"crash|china|splash|cymbal", n):
        return "crash"
    if re.search(r"stick|clap|cowbell|tambourine|agogo|conga|bongo|clave|woodblock|cajon|maraca|snap|djembe|"
                 r"sangban|dununba|kenkeni|shake|drum", n):
        return "perc"
    return None


class Instrument:
    """One instrument of one kit: velocity layers of mono float32 one-shots,
    resampled to both base rates."""

    def __init__(self, kit, name, category):
        self.kit = kit
        self.name = name
        self.category = category
        self.layers = []      # (vmin, vmax, {rate: samples})

    def add(self, vmin, vmax, audio_by_rate):
        self.layers.append((vmin, vmax, audio_by_rate))

    def pick(self, rng, velocity, rate):
        fits = [l for l in self.layers if l[0] <= velocity <= l[1] + 1e-6]
        if not fits:
            fits = self.layers
        return fits[rng.integers(len(fits))][2][rate]


class Library:
    def __init__(self):
        self.instruments = []

    def kits(self):
        return sorted({i.kit for i in self.instruments})

    def of(self, category, kits=None):
        return [i for i in self.instruments
                if i.category == category and (kits is None or i.kit in kits)]

    def summary(self):
        lines = []
        for kit in self.kits():
            cats = {}
            for i in self.instruments:
                if i.kit == kit:
                    cats[i.category] = cats.get(i.category, 0) + len(i.layers)
            lines.append("%-26s %s" % (kit, " ".join("%s:%d" % kv for kv in sorted(cats.items()))))
        return "\n".join(lines)


# ---------------------------------------------------------------------------
# Screening

def screen(x, sr, category):
    """Returns a cleaned one-shot or None.

    Drops clipped and near-silent files, trims leading silence, cuts what follows
    the useful decay and fades a tail that was truncated while still loud.
    Samples with a long, reverberant decay are refused for the drums the models
    must keep, since the reverb would be taught as part of the drum."""
    if x.ndim > 1:
        x = x.mean(axis=1)
    x = x.astype(np.float64)
    peak = np.max(np.abs(x)) if len(x) else 0.0
    if peak < 1e-4:
        return None
    near = np.abs(x) >= 0.999 * peak
    if peak > 0.98:
        runs = np.diff(np.flatnonzero(np.diff(np.concatenate([[0], near.astype(np.int8), [0]]))))[::2]
        if len(runs) and runs.max() >= 4:
            return None
    start = np.argmax(np.abs(x) > peak * 0.02)
    start = max(0, start - int(0.001 * sr))
    x = x[start:start + int(MAX_SECONDS[category] * sr)]
    win = max(1, int(0.01 * sr))
    nwin = len(x) // win
    if nwin < 3:
        return None
    env = np.sqrt(np.mean(x[:nwin * win].reshape(nwin, win) ** 2, axis=1) + 1e-20)
    env_db = 20 * np.log10(env / env.max())
    if category in ("kick", "snare"):
        # time from the peak to 40 dB down; a kick or snare that needs over a second
        # carries a room (toms may ring that long on their own, so they are spared).
        ipk = int(np.argmax(env_db))
        below = np.flatnonzero(env_db[ipk:] < -40)
        decay_s = below[0] * 0.01 if len(below) else (nwin - ipk) * 0.01
        if decay_s > 1.0:
            return None
    # Cut after the decay falls 60 dB below the peak, then fade the last 20 ms so a
    # truncated tail does not end in a step.
    below = np.flatnonzero(env_db < -60)
    below = below[below > np.argmax(env_db)]
    if len(below):
        x = x[:(below[0] + 1) * win]
    fade = min(len(x) // 4, int(0.02 * sr))
    if fade > 0:
        x[-fade:] *= np.linspace(1.0, 0.0, fade)
    return x / np.max(np.abs(x))


def _loudness_normalise(x, sr):
    """Scales to unit RMS over the first 50 ms, so that one hit of each instrument at
    the same velocity sounds about as loud in its own close mic."""
    n = max(1, int(0.05 * sr))
    rms = np.sqrt(np.mean(x[:n] ** 2))
    return x / max(rms, 1e-6)


def _by_rate(x, sr):
    out = {}
    for rate in BASE_RATES:
        if rate == sr:
            y = x
        else:
            g = np.gcd(int(rate), int(sr))
            y = resample_poly(x, rate // g, sr // g)
        out[rate] = _loudness_normalise(y, rate).astype(np.float32)
    return out


def _add_sample(inst, x, sr, vmin=0.0, vmax=1.0):
    y = screen(x, sr, inst.category)
    if y is not None:
        inst.add(vmin, vmax, _by_rate(y, sr))


# ---------------------------------------------------------------------------
# Hydrogen

def _strip(tag):
    return tag.rsplit("}", 1)[-1]


def load_hydrogen_kit(kit_dir, max_layers=6):
    tree = ET.parse(os.path.join(kit_dir, "drumkit.xml"))
    root = tree.getroot()
    kit_name = os.path.basename(kit_dir.rstrip("/"))
    instruments = []
    for el in root.iter():
        if _strip(el.tag) != "instrument":
            continue
        name = ""
        files = []
        for child in el:
            t = _strip(child.tag)
            if t == "name":
                name = child.text or ""
            elif t == "filename" and child.text:
                files.append((0.0, 1.0, child.text))
            elif t in ("layer", "instrumentComponent"):
                for layer in child.iter():
                    if _strip(layer.tag) != "layer":
                        continue
                    fields = {_strip(c.tag): (c.text or "") for c in layer}
                    if fields.get("filename"):
                        files.append((float(fields.get("min", 0) or 0), float(fields.get("max", 1) or 1),
                                      fields["filename"]))
        category = classify(name)
        if category is None or not files:
            continue
        if len(files) > max_layers:
            keep = np.linspace(0, len(files) - 1, max_layers).round().astype(int)
            files = [files[i] for i in keep]
        inst = Instrument(kit_name, name, category)
        for vmin, vmax, fn in files:
            path = os.path.join(kit_dir, fn)
            if not os.path.isfile(path):
                continue
            try:
                x, sr = sf.read(path, dtype="float32", always_2d=False)
            except RuntimeError:
                continue
            _add_sample(inst, x, sr, vmin, vmax)
        if inst.layers:
            instruments.append(inst)
    return instruments


# ---------------------------------------------------------------------------
# SoundFont 2: only the drum presets (bank 128); a minimal reader of the RIFF
# chunks we need.

GM_DRUM_KEYS = {35: "kick", 36: "kick", 38: "snare", 40: "snare", 37: "perc", 39: "perc",
                41: "tom", 43: "tom", 45: "tom", 47: "tom", 48: "tom", 50: "tom",
                42: "hat_closed", 44: "hat_pedal", 46: "hat_open",
                49: "crash", 52: "crash", 55: "crash", 57: "crash", 51: "ride", 53: "ride", 59: "ride",
                54: "perc", 56: "perc"}


def _riff_chunks(f, start, end):
    pos = start
    while pos + 8 <= end:
        f.seek(pos)
        cid, size = struct.unpack("<4sI", f.read(8))
        yield cid, pos + 8, size
        pos += 8 + size + (size & 1)


def read_sf2_drums(path, presets_wanted=None):
    """Returns [(preset name, key, category, samples int16 array, sample rate)]."""
    out = []
    with open(path, "rb") as f:
        riff, size, form = struct.unpack("<4sI4s", f.read(12))
        if riff != b"RIFF" or form != b"sfbk":
            raise ValueError("not a SoundFont")
        smpl_pos = None
        pdta = {}
        for cid, pos, sz in _riff_chunks(f, 12, 8 + size):
            if cid != b"LIST":
                continue
            f.seek(pos)
            kind = f.read(4)
            for sub, spos, ssz in _riff_chunks(f, pos + 4, pos + sz):
                if kind == b"sdta" and sub == b"smpl":
                    smpl_pos = spos
                elif kind == b"pdta":
                    f.seek(spos)
                    pdta[sub.decode()] = f.read(ssz)

        def records(name, fmt):
            n = struct.calcsize(fmt)
            data = pdta[name]
            return [struct.unpack_from(fmt, data, i * n) for i in range(len(data) // n)]

        phdr = records("phdr", "<20sHHHIII")
        pbag = records("pbag", "<HH")
        pgen = records("pgen", "<HH")
        inst = records("inst", "<20sH")
        ibag = records("ibag", "<HH")
        igen = records("igen", "<HH")
        shdr = records("shdr", "<20sIIIIIBbHH")

        def zones(bags, gens, first, last):
            for b in range(first, last):
                g0, g1 = bags[b][0], bags[b + 1][0]
                yield {gens[g][0]: gens[g][1] for g in range(g0, g1)}

        seen = set()
        for p in range(len(phdr) - 1):
            pname = phdr[p][0].split(b"\0")[0].decode("latin-1").strip()
            bank = phdr[p][2]
            if bank != 128 or (presets_wanted and pname not in presets_wanted):
                continue
            for pz in zones(pbag, pgen, phdr[p][3], phdr[p + 1][3]):
                if 41 not in pz:
                    continue
                i = pz[41]
                prange = pz.get(43, 0x7F00)
                for iz in zones(ibag, igen, inst[i][1], inst[i + 1][1]):
                    if 53 not in iz:
                        continue
                    krange = iz.get(43, prange)
                    lo, hi = krange & 0xFF, krange >> 8
                    keys = [k for k in range(max(lo, prange & 0xFF), min(hi, prange >> 8) + 1) if k in GM_DRUM_KEYS]
                    if not keys:
                        continue
                    sid = iz[53]
                    s = shdr[sid]
                    if sid in seen:
                        continue
                    seen.add(sid)
                    start, end, rate = s[1], s[2], s[5]
                    f.seek(smpl_pos + 2 * start)
                    data = np.frombuffer(f.read(2 * (end - start)), dtype="<i2")
                    out.append((pname, keys[0], GM_DRUM_KEYS[keys[0]], data, rate))
    return out


def load_fluid():
    by_key = {}
    for pname, key, category, data, rate in read_sf2_drums(FLUID_SF2):
        inst = by_key.get((pname, key))
        if inst is None:
            inst = Instrument("fluid:" + pname, "key %d" % key, category)
            by_key[(pname, key)] = inst
        _add_sample(inst, data.astype(np.float32) / 32768.0, rate)
    return [i for i in by_key.values() if i.layers]


# ---------------------------------------------------------------------------
# Sonic Pi and eXaDrums: loose files named after the instrument.

def _load_named_files(kit, paths):
    out = []
    for path in paths:
        category = classify(os.path.basename(path).replace("_", " ").replace("drum bass", "bass drum")
                            .replace("cymbal closed", "hat closed")
                            .replace("cymbal open", "hat open").replace("cymbal pedal", "hat pedal"))
        if category is None:
            continue
        x, sr = sf.read(path, dtype="float32", always_2d=False)
        inst = Instrument(kit, os.path.basename(path), category)
        _add_sample(inst, x, sr)
        if inst.layers:
            out.append(inst)
    return out


def load_sonic_pi():
    if not os.path.isdir(SONIC_PI_DIR):
        return []
    names = sorted(n for n in os.listdir(SONIC_PI_DIR) if n.startswith("drum_") and n.endswith(".flac"))
    return _load_named_files("sonic-pi", [os.path.join(SONIC_PI_DIR, n) for n in names])


def load_exadrums():
    if not os.path.isdir(EXADRUMS_DIR):
        return []
    rename = {"BD_Acou_01.wav": "kick", "Snr_Acou_01.wav": "snare", "Tom01.wav": "tom", "Tom03.wav": "tom",
              "HiHat.wav": "hat closed", "Crash_High.wav": "crash", "RideBell.wav": "ride", "RideEdge.wav": "ride"}
    out = []
    for fn, label in rename.items():
        path = os.path.join(EXADRUMS_DIR, fn)
        if os.path.isfile(path):
            x, sr = sf.read(path, dtype="float32", always_2d=False)
            inst = Instrument("exadrums", fn, classify(label))
            _add_sample(inst, x, sr)
            if inst.layers:
                out.append(inst)
    return out


def load(split="train", log=None):
    """split: "train" (training kits, fluid, sonic-pi, exadrums, percussion) or
    "validation" (the held-out kits only)."""
    lib = Library()
    kits = TRAINING_KITS + PERCUSSION_KITS if split == "train" else VALIDATION_KITS
    if os.path.isdir(HYDROGEN_DIR):
        for kit in sorted(os.listdir(HYDROGEN_DIR)):
            if is_excluded(kit) or kit not in kits:
                continue
            insts = load_hydrogen_kit(os.path.join(HYDROGEN_DIR, kit))
            if kit in PERCUSSION_KITS:
                insts = [i for i in insts if i.category == "perc"]
            lib.instruments += insts
    if split == "train":
        if os.path.isfile(FLUID_SF2):
            lib.instruments += load_fluid()
        lib.instruments += load_sonic_pi()
        lib.instruments += load_exadrums()
    for inst in lib.instruments:
        assert not is_excluded(inst.kit)
    if log:
        log(lib.summary())
    return lib
