"""The plug-in's spectral stage, offline: STFT geometry, mask post-processing and
the impact detector, so that validation measures what a user will hear."""

import numpy as np

from zintra_model import BINS, FFT_SIZE, HOP, sqrt_hann

WINDOW = sqrt_hann()
OLA_SCALE = 0.5
GAIN_FLOOR = 0.19952623   # -14 dB

# Per drum source: maskProtectBelowHz, detectorLowHz, detectorHighHz.
PROFILE = {"kick": (300.0, 35.0, 160.0), "snaretop": (450.0, 140.0, 1200.0),
           "snarebottom": (400.0, 150.0, 1600.0), "toms": (150.0, 70.0, 900.0)}


def stft(x):
    """Complex spectra [frames, 513] with the engine's framing: frame j ends at
    sample (j + 1) * 256, so the first frame sees 768 samples of silence."""
    x = np.asarray(x, dtype=np.float32)
    pad = np.concatenate([np.zeros(FFT_SIZE - HOP, np.float32), x, np.zeros(FFT_SIZE, np.float32)])
    n_frames = len(x) // HOP
    idx = np.arange(FFT_SIZE)[None, :] + HOP * np.arange(n_frames)[:, None]
    return np.fft.rfft(pad[idx] * WINDOW[None, :], axis=1).astype(np.complex64)


def padded_stft(x):
    """stft of x with a frame's worth of silence after it. stft stops at the
    last frame that ends inside x, which would leave the last 768 samples of a
    resynthesis short of overlapping frames; the plug-in goes on."""
    return stft(np.concatenate([np.asarray(x, np.float32), np.zeros(FFT_SIZE, np.float32)]))


def istft(X, n):
    """Overlap-add resynthesis aligned with the input (the engine's 1024-sample
    delay removed)."""
    frames = np.fft.irfft(X, n=FFT_SIZE, axis=1).astype(np.float32) * (WINDOW[None, :] * OLA_SCALE)
    out = np.zeros(FFT_SIZE - HOP + HOP * len(X) + FFT_SIZE, np.float32)
    for j in range(len(X)):
        out[j * HOP:j * HOP + FFT_SIZE] += frames[j]
    return out[FFT_SIZE - HOP:FFT_SIZE - HOP + n]


class ImpactDetector:
    def __init__(self, sample_rate):
        hop_ms = 256000.0 / sample_rate
        self.fast_coef = np.float32(np.exp(-hop_ms / 2))
        self.slow_coef = np.float32(np.exp(-hop_ms / 60))
        self.hold_frames = max(int(12 / hop_ms), 1)
        self.cooldown_frames = max(int(45 / hop_ms), 1)
        self.fast = [0.0, 0.0]
        self.slow = [0.0, 0.0]
        self.hold = 0
        self.cooldown = 0

    @staticmethod
    def _level(mag, bin_hz, low, high):
        lo = min(max(int(low / bin_hz), 1), 512)
        h = int(high / bin_hz)
        hi = min(h, 513) if h > lo else lo + 1
        return float(np.sqrt(np.sum(mag[lo:hi].astype(np.float64) ** 2) / (hi - lo)))

    def update(self, mag, sample_rate, body_low, body_high):
        bin_hz = np.float32(sample_rate / 1024.0)
        jumps = []
        for i, (lo, hi) in enumerate(((body_low, body_high), (3000.0, 9000.0))):
            x = self._level(mag, bin_hz, lo, hi)
            fast = x if self.fast[i] < x else self.fast_coef * self.fast[i] + (1 - self.fast_coef) * x
            self.fast[i] = fast
            r = fast / max(self.slow[i], 1e-9)
            jumps.append(max(20 * np.log10(r), -60.0) if r > 0 else -60.0)
            self.slow[i] = self.slow_coef * self.slow[i] + (1 - self.slow_coef) * x
        d = min(jumps)
        if self.cooldown > 0:
            self.cooldown -= 1
        if d > 5.0 and self.cooldown == 0:
            self.cooldown = self.cooldown_frames
            self.hold = self.hold_frames
        elif self.hold > 0:
            self.hold -= 1
        return self.hold > 0


def mask_reach(sample_rate, model_name):
    """How much of a mask's cut reaches the output, per bin [513]: 0 where the
    low protection forces the mask to 1, falling from 1 to 0.33 above 10 kHz
    where the depth is reduced, 1 elsewhere. A processed mask is
    1 - reach * (1 - mask)."""
    protect_hz = PROFILE[model_name][0]
    bin_hz = np.float32(sample_rate / 1024.0)
    reach = np.ones(BINS, np.float32)
    s = int(10000.0 / bin_hz)
    if s <= 512:
        s0 = max(s, 0)
        t = (np.arange(s0, 513) - s0) / np.float32(513 - s0)
        reach[s0:] = 1.0 - 0.67 * np.minimum(t, 1.0)
    n = int(protect_hz / bin_hz)
    if n > 0:
        reach[:min(n, 513)] = 0.0
    return reach


def postprocess(masks, mags, sample_rate, model_name, depth, impact=True):
    """Per-frame gains [frames, 513] that the spectral stage multiplies into the
    spectrum for one channel, from raw masks [frames, 513] and the channel's
    magnitudes (for the impact detector). depth is De-Bleed / 100."""
    _, body_lo, body_hi = PROFILE[model_name]
    fall = np.float32(np.exp(-(256000.0 / sample_rate) / 10.0))
    reach = mask_reach(sample_rate, model_name)
    masks = np.array(masks, dtype=np.float32, copy=True)
    partial = reach < 1.0
    masks[:, partial] = 1.0 - reach[partial] * (1.0 - masks[:, partial])
    masks = np.clip(masks, 0.0, 1.0)
    detector = ImpactDetector(sample_rate)
    smoothed = np.ones(BINS, np.float32)
    gains = np.ones_like(masks)
    for j in range(len(masks)):
        m = masks[j]
        smoothed = np.where(m > smoothed, m, fall * smoothed + (1 - fall) * m).astype(np.float32)
        held = detector.update(mags[j], sample_rate, body_lo, body_hi) if impact else False
        if not held:
            g = np.minimum(np.power(smoothed, np.float32(depth)), 1.0)
            gains[j] = np.maximum(g, GAIN_FLOOR)
    return gains


def si_sdr(estimate, reference):
    ref = reference.astype(np.float64)
    est = estimate.astype(np.float64)
    alpha = np.dot(est, ref) / max(np.dot(ref, ref), 1e-20)
    target = alpha * ref
    noise = est - target
    return 10 * np.log10(max(np.dot(target, target), 1e-20) / max(np.dot(noise, noise), 1e-20))
