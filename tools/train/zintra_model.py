"""The mask estimator as the plug-in runs it: geometry, band matrices,
features, the network and the model blob.

Everything the C++ NeuralMaskEstimator reads is produced here, and this is the
only place in the Python tree that knows the blob layout.
"""

import struct

import numpy as np

import drum_sources

FFT_SIZE = 1024
HOP = 256
BINS = 513
BANDS = 48
HIDDEN = 96
MEAN_DECAY = 0.995
BLOB_VERSION = 1
BLOB_SAMPLE_RATE = 48000
HEADER_BYTES = 32
FEATURE_SCALE = 0.25
FEATURE_LIMIT = 3.0
ENERGY_FLOOR = 1e-10

# In the engine's drum source order.
MODEL_NAMES = drum_sources.names()
BLOB_NAMES = {name: drum_sources.blob_name(name) for name in MODEL_NAMES}


def blob_floats(bins=BINS, bands=BANDS, hidden=HIDDEN):
    return (2 * bins * bands + hidden * bands + hidden
            + 2 * (6 * hidden * hidden + 6 * hidden) + bands * hidden + bands)


BLOB_BYTES = HEADER_BYTES + 4 * blob_floats()   # 681,440


# ---------------------------------------------------------------------------
# Window and band matrices

def sqrt_hann():
    """Periodic square-root Hann, computed in double and stored as float like the engine."""
    n = np.arange(FFT_SIZE, dtype=np.float64)
    return np.sqrt(0.5 - 0.5 * np.cos(2.0 * np.pi * n / FFT_SIZE)).astype(np.float32)


WINDOW = sqrt_hann()


def stft(x):
    """Complex spectra [frames, 513] framed as the plug-in frames its input, for
    the network's features and the training targets: frame j ends at sample
    (j + 1) * 256, so the first frame sees 768 samples of silence."""
    x = np.asarray(x, dtype=np.float32)
    pad = np.concatenate([np.zeros(FFT_SIZE - HOP, np.float32), x, np.zeros(FFT_SIZE, np.float32)])
    n_frames = len(x) // HOP
    idx = np.arange(FFT_SIZE)[None, :] + HOP * np.arange(n_frames)[:, None]
    return np.fft.rfft(pad[idx] * WINDOW[None, :], axis=1).astype(np.complex64)


def padded_stft(x):
    """stft of x with a frame's worth of silence after it: every frame the
    plug-in's stage runs for x, up to the one that resynthesises its last sample."""
    return stft(np.concatenate([np.asarray(x, np.float32), np.zeros(FFT_SIZE, np.float32)]))


def band_centres():
    """Centre bin of each of the 48 triangular bands.

    The ends are pinned so that band 0 spans bins 0-2 and band 47 spans 426-512;
    the centres in between follow a log(1 + k/20) warp, which keeps the low bands
    about two bins apart (a kick lives there) and widens towards the top.
    """
    c = np.zeros(BANDS, dtype=np.int64)
    c[0], c[1], c[BANDS - 2], c[BANDS - 1] = 0, 3, 425, 512
    x0 = 20.0
    lo, hi = np.log1p(3 / x0), np.log1p(425 / x0)
    warped = np.linspace(lo, hi, BANDS - 2)
    c[1:BANDS - 1] = np.round(x0 * np.expm1(warped)).astype(np.int64)
    for b in range(2, BANDS - 1):
        c[b] = max(c[b], c[b - 1] + 2)
    assert np.all(np.diff(c) >= 2) and c[BANDS - 3] < c[BANDS - 2]
    return c


def band_matrices():
    """Return (A [K][B], S [B][K]) as float32.

    S interpolates linearly between neighbouring band centres, so each bin has at
    most two weights on adjacent bands and they add to 1. Band b's triangle is the
    column S[:, b]; A is that triangle normalised to unit sum, so a band energy is
    a weighted mean of the bin energies under it.
    """
    c = band_centres()
    S = np.zeros((BINS, BANDS), dtype=np.float64)
    for b in range(BANDS - 1):
        lo, hi = c[b], c[b + 1]
        for k in range(lo, hi + 1):
            t = (k - lo) / (hi - lo)
            if k < hi:
                S[k, b] = 1.0 - t
            if k > lo:
                S[k, b + 1] = t
    A = S.T / S.sum(axis=0)[:, None]
    return A.astype(np.float32), S.astype(np.float32)


# ---------------------------------------------------------------------------
# Features

def band_energies(mag, A):
    """mag [..., T, 513] -> band energies [..., T, 48]."""
    m = np.asarray(mag, dtype=np.float64)
    return (m * m) @ A.astype(np.float64).T


def features_from_energies(E, mean_decay=MEAN_DECAY):
    """Features of one stream from its band energies [T, 48], starting unprimed.

    The first frame's mean becomes the running mean unchanged; afterwards it moves
    by (1 - meanDecay) per frame.
    """
    E = np.asarray(E, dtype=np.float64)
    frame_mean = E.mean(axis=-1)
    M = np.empty_like(frame_mean)
    prev = frame_mean[0]
    for t in range(len(frame_mean)):
        prev = prev * mean_decay + frame_mean[t] * (1.0 - mean_decay)
        M[t] = prev
    L = np.log10(np.maximum(M, ENERGY_FLOOR))
    v = (np.log10(E + ENERGY_FLOOR) - L[:, None]) * FEATURE_SCALE
    return np.clip(v, -FEATURE_LIMIT, FEATURE_LIMIT)


def features(mag, A, mean_decay=MEAN_DECAY):
    return features_from_energies(band_energies(mag, A), mean_decay)


# ---------------------------------------------------------------------------
# Network (torch)

def _torch():
    import torch
    return torch


def make_network():
    torch = _torch()
    nn = torch.nn

    class MaskNet(nn.Module):
        """Input layer + tanh, two GRUs, output layer + sigmoid, per frame.

        torch's GRU keeps its gates in the order reset, update, candidate and puts
        the candidate's recurrent bias inside the product with r, which is how the
        engine's gru() computes it; tests/test_pipeline checks this against a
        literal per-unit implementation.
        """

        def __init__(self):
            super().__init__()
            self.inp = nn.Linear(BANDS, HIDDEN)
            self.gru1 = nn.GRU(HIDDEN, HIDDEN, batch_first=True)
            self.gru2 = nn.GRU(HIDDEN, HIDDEN, batch_first=True)
            self.out = nn.Linear(HIDDEN, BANDS)

        def forward(self, feats, h1=None, h2=None):
            x = torch.tanh(self.inp(feats))
            y1, h1 = self.gru1(x, h1)
            y2, h2 = self.gru2(y1, h2)
            return torch.sigmoid(self.out(y2)), h1, h2

    return MaskNet()


def network_arrays(net):
    """The twelve weight arrays in blob order (after A and S)."""
    def a(t):
        return t.detach().cpu().numpy().astype(np.float32)
    return [a(net.inp.weight), a(net.inp.bias),
            a(net.gru1.weight_ih_l0), a(net.gru1.weight_hh_l0),
            a(net.gru1.bias_ih_l0), a(net.gru1.bias_hh_l0),
            a(net.gru2.weight_ih_l0), a(net.gru2.weight_hh_l0),
            a(net.gru2.bias_ih_l0), a(net.gru2.bias_hh_l0),
            a(net.out.weight), a(net.out.bias)]


def load_network_arrays(net, arrays):
    torch = _torch()
    params = [net.inp.weight, net.inp.bias,
              net.gru1.weight_ih_l0, net.gru1.weight_hh_l0,
              net.gru1.bias_ih_l0, net.gru1.bias_hh_l0,
              net.gru2.weight_ih_l0, net.gru2.weight_hh_l0,
              net.gru2.bias_ih_l0, net.gru2.bias_hh_l0,
              net.out.weight, net.out.bias]
    with torch.no_grad():
        for p, arr in zip(params, arrays):
            p.copy_(torch.from_numpy(np.asarray(arr, dtype=np.float32).reshape(p.shape)))


# ---------------------------------------------------------------------------
# Blob

ARRAY_NAMES = ["bandAnalysis", "bandSynthesis", "inputWeights", "inputBias",
               "gru1.inputWeights", "gru1.recurrentWeights", "gru1.inputBias", "gru1.recurrentBias",
               "gru2.inputWeights", "gru2.recurrentWeights", "gru2.inputBias", "gru2.recurrentBias",
               "outputWeights", "outputBias"]


def array_shapes(B, K, H):
    return [(K, B), (B, K), (H, K), (H,),
            (3 * H, H), (3 * H, H), (3 * H,), (3 * H,),
            (3 * H, H), (3 * H, H), (3 * H,), (3 * H,),
            (K, H), (K,)]


class Model:
    """A parsed blob: header fields and the fourteen arrays by name."""

    def __init__(self, header, arrays):
        self.header = header
        self.arrays = arrays

    def __getitem__(self, name):
        return self.arrays[name]


def blob_bytes(A, S, net_arrays, mean_decay=MEAN_DECAY):
    B, K = S.shape
    H = net_arrays[1].shape[0]
    header = struct.pack("<7if", BLOB_VERSION, BLOB_SAMPLE_RATE, FFT_SIZE, HOP, B, K, H, mean_decay)
    arrays = [A, S] + list(net_arrays)
    body = b"".join(np.ascontiguousarray(a, dtype="<f4").tobytes() for a in arrays)
    return header + body


def parse_blob(data):
    """Reads a blob the way the engine's load does; raises ValueError where load returns false."""
    if len(data) < 28 or struct.unpack_from("<i", data, 0)[0] != BLOB_VERSION:
        raise ValueError("not a version-1 blob")
    if len(data) < HEADER_BYTES:
        raise ValueError("header truncated")
    version, sr, fft, hop, B, K, H = struct.unpack_from("<7i", data, 0)
    decay = struct.unpack_from("<f", data, 28)[0]
    if min(B, K, H) <= 0:
        raise ValueError("non-positive geometry")
    pos = HEADER_BYTES
    arrays = {}
    for name, shape in zip(ARRAY_NAMES, array_shapes(B, K, H)):
        count = int(np.prod(shape))
        if pos + 4 * count > len(data):
            raise ValueError("array %s does not fit" % name)
        arrays[name] = np.frombuffer(data, dtype="<f4", count=count, offset=pos).reshape(shape).astype(np.float32)
        pos += 4 * count
    header = dict(version=version, sampleRate=sr, fftSize=fft, hop=hop, bins=B, bands=K, hidden=H,
                  meanDecay=decay)
    return Model(header, arrays)


def check_blob(data, A=None, S=None, net_arrays=None):
    """The exporter's re-read: geometry, size, band-matrix structure, finite weights,
    and (when given) equality with what was meant to be written."""
    if len(data) != BLOB_BYTES:
        raise ValueError("blob is %d bytes, expected %d" % (len(data), BLOB_BYTES))
    m = parse_blob(data)
    h = m.header
    expect = dict(version=1, sampleRate=BLOB_SAMPLE_RATE, fftSize=FFT_SIZE, hop=HOP,
                  bins=BINS, bands=BANDS, hidden=HIDDEN)
    for key, value in expect.items():
        if h[key] != value:
            raise ValueError("header %s is %r, expected %r" % (key, h[key], value))
    if h["meanDecay"] != np.float32(MEAN_DECAY):
        raise ValueError("meanDecay is %r" % h["meanDecay"])
    for name, arr in m.arrays.items():
        if not np.all(np.isfinite(arr)):
            raise ValueError("array %s has non-finite values" % name)
    check_band_matrices(m["bandAnalysis"], m["bandSynthesis"])
    if A is not None:
        written = [A, S] + list(net_arrays)
        for name, want in zip(ARRAY_NAMES, written):
            if not np.array_equal(m[name], np.asarray(want, dtype=np.float32).reshape(m[name].shape)):
                raise ValueError("array %s differs from what was exported" % name)
    return m


def check_band_matrices(A, S):
    """Raises ValueError unless A and S have the structure the estimator relies on."""
    K, B = A.shape
    if (B, K) != S.shape or (K, B) != (BANDS, BINS):
        raise ValueError("band matrix shapes %r %r" % (A.shape, S.shape))
    if np.any(A < 0) or np.any(S < 0):
        raise ValueError("negative band weight")
    if not np.allclose(A.sum(axis=1), 1.0, atol=1e-5):
        raise ValueError("a row of A does not sum to 1")
    if not np.allclose(S.sum(axis=1), 1.0, atol=1e-5):
        raise ValueError("a row of S does not sum to 1")
    spans = []
    for b in range(K):
        nz = np.flatnonzero(A[b])
        if len(nz) == 0 or nz[-1] - nz[0] + 1 != len(nz):
            raise ValueError("band %d is not a run of consecutive bins" % b)
        spans.append((nz[0], nz[-1]))
    if spans[0] != (0, 2) or spans[-1] != (426, 512):
        raise ValueError("end bands span %r and %r" % (spans[0], spans[-1]))
    for b in range(K - 1):
        if not (spans[b + 1][0] <= spans[b][1] and spans[b + 1][0] > spans[b][0]):
            raise ValueError("bands %d and %d do not overlap in order" % (b, b + 1))
    if np.count_nonzero(A) != 978:
        raise ValueError("A has %d non-zero weights" % np.count_nonzero(A))
    for k in range(B):
        nz = np.flatnonzero(S[k])
        if len(nz) > 2 or (len(nz) == 2 and nz[1] != nz[0] + 1):
            raise ValueError("bin %d is not synthesised from at most two adjacent bands" % k)


def read_blob_file(path):
    with open(path, "rb") as f:
        return parse_blob(f.read())


# ---------------------------------------------------------------------------
# Literal inference: the per-frame algorithm of the engine, unit by unit.

def _sigmoid(v):
    return 1.0 / (1.0 + np.exp(-v))


class ReferenceEstimator:
    """computeMask as the engine performs it, one frame and one stream at a time.

    Runs in double precision; the golden masks come from here so they are the
    values the float C++ code approximates, not another float implementation.
    """

    def __init__(self, model):
        self.m = {k: v.astype(np.float64) for k, v in model.arrays.items()}
        self.decay = float(model.header["meanDecay"])
        self.H = model.header["hidden"]
        self.reset()

    def reset(self):
        self.h1 = [np.zeros(self.H), np.zeros(self.H)]
        self.h2 = [np.zeros(self.H), np.zeros(self.H)]
        self.mean = [0.0, 0.0]
        self.primed = [False, False]

    def gru(self, prefix, x, h):
        H = self.H
        gi = self.m[prefix + ".inputBias"] + self.m[prefix + ".inputWeights"] @ x
        gh = self.m[prefix + ".recurrentBias"] + self.m[prefix + ".recurrentWeights"] @ h
        new = np.empty(H)
        for i in range(H):
            r = _sigmoid(gi[i] + gh[i])
            z = _sigmoid(gi[H + i] + gh[H + i])
            n = np.tanh(gi[2 * H + i] + r * gh[2 * H + i])
            new[i] = (1.0 - z) * n + z * h[i]
        return new

    def compute_mask(self, magnitudes, s):
        mag = np.asarray(magnitudes, dtype=np.float64)
        E = self.m["bandAnalysis"] @ (mag * mag)
        frame_mean = E.sum() / len(E)
        prev = self.mean[s] if self.primed[s] else frame_mean
        self.primed[s] = True
        M = prev * self.decay + frame_mean * (1.0 - self.decay)
        self.mean[s] = M
        L = np.log10(max(M, ENERGY_FLOOR))
        v = (np.log10(E + ENERGY_FLOOR) - L) * FEATURE_SCALE
        feats = np.where(v < -FEATURE_LIMIT, -FEATURE_LIMIT, np.minimum(v, FEATURE_LIMIT))
        x = np.tanh(self.m["inputBias"] + self.m["inputWeights"] @ feats)
        self.h1[s] = self.gru("gru1", x, self.h1[s])
        self.h2[s] = self.gru("gru2", self.h1[s], self.h2[s])
        band_mask = _sigmoid(self.m["outputBias"] + self.m["outputWeights"] @ self.h2[s])
        return self.m["bandSynthesis"] @ band_mask
