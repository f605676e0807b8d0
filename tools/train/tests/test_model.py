"""Band matrices, features, network and blob: the parts the C++ estimator must
agree with."""

import os
import struct
import tempfile
import unittest

import numpy as np

import export
import zintra_model as zm

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
RESOURCES = os.path.join(ROOT, "resources")
GOLDEN = os.path.join(ROOT, "tests", "data", "golden")


def random_net(seed):
    import torch
    torch.manual_seed(seed)
    net = zm.make_network()
    with torch.no_grad():
        for p in net.parameters():
            p.normal_(0.0, 0.3)
    return net


class BandMatrices(unittest.TestCase):
    def setUp(self):
        self.A, self.S = zm.band_matrices()

    def test_structure(self):
        zm.check_band_matrices(self.A, self.S)
        self.assertEqual(self.A.shape, (48, 513))
        self.assertEqual(self.S.shape, (513, 48))
        self.assertEqual(list(np.flatnonzero(self.A[0])), [0, 1, 2])
        self.assertEqual(list(np.flatnonzero(self.A[47])), list(range(426, 513)))
        self.assertEqual(np.count_nonzero(self.A), 978)

    def test_band_zero_weights_by_hand(self):
        # triangle 1, 2/3, 1/3 over bins 0-2, normalised to unit sum
        np.testing.assert_allclose(self.A[0, :3], [0.5, 1 / 3, 1 / 6], rtol=1e-6)

    def test_synthesis_is_convex(self):
        band_mask = np.random.default_rng(0).uniform(0, 1, 48).astype(np.float32)
        mask = self.S @ band_mask
        self.assertGreaterEqual(mask.min(), band_mask.min() - 1e-6)
        self.assertLessEqual(mask.max(), band_mask.max() + 1e-6)

    def test_checker_catches_faults(self):
        S = self.S.copy()
        S[100, :] = 0
        S[100, [3, 5]] = 0.5          # two weights, not adjacent
        with self.assertRaises(ValueError):
            zm.check_band_matrices(self.A, S)
        A = self.A.copy()
        A[10, 200] = 0.01             # stray weight outside the band's run
        A[10] /= A[10].sum()
        with self.assertRaises(ValueError):
            zm.check_band_matrices(A, self.S)
        A = self.A.copy()
        A[5] *= 1.1
        with self.assertRaises(ValueError):
            zm.check_band_matrices(A, self.S)


class Features(unittest.TestCase):
    def test_hand_computed_frames(self):
        A, _ = zm.band_matrices()
        mags = np.zeros((3, 513))
        mags[0] = 1.0          # every band energy 1, mean 1: unprimed, features 0
        mags[1] = 10.0         # energies 100
        mags[2, 0] = 1.0       # only bin 0: band 0 gets 0.5, all others 0
        f = zm.features(mags, A)
        np.testing.assert_allclose(f[0], 0.0, atol=1e-6)   # rows of A sum to 1 in float
        M1 = 1.0 * 0.995 + 100.0 * 0.005
        np.testing.assert_allclose(f[1], (2.0 - np.log10(M1)) * 0.25, rtol=1e-6)
        M2 = M1 * 0.995 + (0.5 / 48) * 0.005
        self.assertAlmostEqual(f[2, 0], (np.log10(0.5 + 1e-10) - np.log10(M2)) * 0.25, places=6)
        np.testing.assert_allclose(f[2, 1:], (-10.0 - np.log10(M2)) * 0.25, rtol=1e-6)

    def test_silence_and_lower_clamp(self):
        A, _ = zm.band_matrices()
        mags = np.zeros((3, 513))
        f = zm.features(mags[:2], A)
        np.testing.assert_allclose(f, 0.0, atol=1e-12)   # both floors at 1e-10
        mags[0] = 1e3
        f = zm.features(mags, A)
        np.testing.assert_array_equal(f[1:], -3.0)       # silence after a loud frame

    def test_window(self):
        w = zm.sqrt_hann().astype(np.float64)
        self.assertEqual(w[0], 0.0)
        self.assertEqual(w[512], 1.0)
        self.assertAlmostEqual(w[256] ** 2, 0.5, places=6)
        sq = w ** 2
        np.testing.assert_allclose(sq[:256] + sq[256:512] + sq[512:768] + sq[768:], 2.0, atol=1e-6)


class Network(unittest.TestCase):
    def test_torch_forward_matches_literal_inference(self):
        import torch
        net = random_net(3)
        blob = zm.blob_bytes(*zm.band_matrices(), zm.network_arrays(net))
        ref = zm.ReferenceEstimator(zm.parse_blob(blob))
        rng = np.random.default_rng(5)
        mags = rng.gamma(0.5, 1.0, size=(2, 20, 513)) * np.logspace(0, -3, 513)
        mags[1] *= 30.0
        A, S = zm.band_matrices()
        with torch.no_grad():
            feats = torch.from_numpy(np.stack([zm.features(m, A) for m in mags]).astype(np.float32))
            band_mask, _, _ = net(feats)
            torch_masks = band_mask.numpy() @ S.T
        for j in range(20):
            for s in range(2):
                np.testing.assert_allclose(ref.compute_mask(mags[s, j], s), torch_masks[s, j], atol=2e-5)

    def test_candidate_bias_inside_reset_product(self):
        # First step from h = 0 with the reset gate shut: the candidate's recurrent
        # bias must vanish with r, which a layout with the bias outside would not do.
        import torch
        net = random_net(4)
        with torch.no_grad():
            net.gru1.bias_ih_l0[:96] = -30.0          # r -> 0
            net.gru1.bias_hh_l0[192:] = 5.0
        blob = zm.blob_bytes(*zm.band_matrices(), zm.network_arrays(net))
        ref = zm.ReferenceEstimator(zm.parse_blob(blob))
        mags = np.random.default_rng(1).uniform(0, 1, 513)
        ref.compute_mask(mags, 0)
        A, _ = zm.band_matrices()
        f = zm.features(mags[None], A)[0]
        m = {k: v.astype(np.float64) for k, v in zm.parse_blob(blob).arrays.items()}
        x = np.tanh(m["inputBias"] + m["inputWeights"] @ f)
        gi = m["gru1.inputBias"] + m["gru1.inputWeights"] @ x
        gh = m["gru1.recurrentBias"]
        z = 1 / (1 + np.exp(-(gi[96:192] + gh[96:192])))
        inside = (1 - z) * np.tanh(gi[192:])
        outside = (1 - z) * np.tanh(gi[192:] + gh[192:])
        np.testing.assert_allclose(ref.h1[0], inside, atol=1e-9)
        self.assertGreater(np.max(np.abs(inside - outside)), 0.01)
        with torch.no_grad():
            y, _ = net.gru1(torch.from_numpy(x[None, None].astype(np.float32)))
        np.testing.assert_allclose(y.numpy()[0, 0], inside, atol=1e-5)


class Blob(unittest.TestCase):
    def setUp(self):
        self.net = random_net(7)
        self.A, self.S = zm.band_matrices()
        self.data = zm.blob_bytes(self.A, self.S, zm.network_arrays(self.net))

    def test_round_trip(self):
        self.assertEqual(len(self.data), 681440)
        m = zm.check_blob(self.data, self.A, self.S, zm.network_arrays(self.net))
        self.assertEqual(struct.unpack_from("<7i", self.data, 0), (1, 48000, 1024, 256, 513, 48, 96))
        self.assertEqual(m.header["meanDecay"], np.float32(0.995))
        np.testing.assert_array_equal(m["gru2.recurrentBias"], self.net.gru2.bias_hh_l0.detach().numpy())
        np.testing.assert_array_equal(m["inputWeights"], self.net.inp.weight.detach().numpy())
        # the last float of the file is the last output bias
        self.assertEqual(struct.unpack_from("<f", self.data, len(self.data) - 4)[0],
                         float(self.net.out.bias[-1]))
        net2 = zm.make_network()
        zm.load_network_arrays(net2, [m[n] for n in zm.ARRAY_NAMES[2:]])
        for a, b in zip(zm.network_arrays(net2), zm.network_arrays(self.net)):
            np.testing.assert_array_equal(a, b)

    def test_refusals_like_the_loader(self):
        with self.assertRaisesRegex(ValueError, "outputBias"):
            zm.parse_blob(self.data[:-1])
        zm.parse_blob(self.data + b"\0" * 16)        # trailing bytes are ignored by the loader
        with self.assertRaises(ValueError):
            zm.parse_blob(struct.pack("<i", 2) + self.data[4:])
        with self.assertRaises(ValueError):
            zm.parse_blob(self.data[:30])
        with self.assertRaises(ValueError):
            zm.check_blob(self.data + b"\0" * 4)       # exporter insists on the exact size

    def test_checker_catches_bad_weights(self):
        bad = bytearray(self.data)
        struct.pack_into("<f", bad, 1000 * 4, float("nan"))
        with self.assertRaises(ValueError):
            zm.check_blob(bytes(bad))
        bad = bytearray(self.data)
        struct.pack_into("<f", bad, 28, 0.99)
        with self.assertRaises(ValueError):
            zm.check_blob(bytes(bad))
        other = zm.network_arrays(random_net(8))
        with self.assertRaises(ValueError):
            zm.check_blob(self.data, self.A, self.S, other)


class Golden(unittest.TestCase):
    def test_write_and_replay(self):
        net = random_net(9)
        with tempfile.TemporaryDirectory() as tmp:
            blob = os.path.join(tmp, "zintra_snaretop.bin")
            with open(blob, "wb") as f:
                f.write(zm.blob_bytes(*zm.band_matrices(), zm.network_arrays(net)))
            path = os.path.join(tmp, "g.golden")
            export.write_golden(blob, path, "snaretop")
            mags, masks = export.read_golden(path)
            self.assertEqual(os.path.getsize(path), 20 + mags.shape[0] * 2 * 2 * 513 * 4)
            np.testing.assert_array_equal(mags[0, 1], 0.0)
            self.assertFalse(np.allclose(mags[:, 0], mags[:, 1]))
            self.assert_replays(blob, mags, masks)

    def assert_replays(self, blob, mags, masks):
        """A float32 run of the per-frame algorithm stays within 1e-4 of the masks."""
        model = zm.read_blob_file(blob)
        est = Float32Estimator(model)
        for j in range(len(mags)):
            for s in range(2):
                np.testing.assert_allclose(est.compute_mask(mags[j, s], s), masks[j, s], atol=1e-4, rtol=0)

    def test_committed_blobs_and_golden_files(self):
        names = [zm.BLOB_NAMES[n] for n in zm.MODEL_NAMES]
        if not all(os.path.isfile(os.path.join(RESOURCES, n)) for n in names):
            if os.environ.get("ZINTRA_SMOKE"):
                self.fail("the four model blobs are missing from resources/")
            self.skipTest("no committed blobs")
        export.check_dir(RESOURCES)
        for n in names:
            gpath = os.path.join(GOLDEN, n.replace(".bin", ".golden"))
            mags, masks = export.read_golden(gpath)
            ref = zm.ReferenceEstimator(zm.read_blob_file(os.path.join(RESOURCES, n)))
            for j in range(len(mags)):
                for s in range(2):
                    np.testing.assert_allclose(ref.compute_mask(mags[j, s], s), masks[j, s], atol=1e-6)
            self.assert_replays(os.path.join(RESOURCES, n), mags, masks)


class Float32Estimator:
    """The per-frame algorithm in single precision with the engine's loop order,
    as a stand-in for the C++ estimator."""

    def __init__(self, model):
        self.m = model.arrays
        self.H = model.header["hidden"]
        self.decay = np.float32(model.header["meanDecay"])
        self.h1 = [np.zeros(self.H, np.float32) for _ in range(2)]
        self.h2 = [np.zeros(self.H, np.float32) for _ in range(2)]
        self.mean = [np.float32(0), np.float32(0)]
        self.primed = [False, False]

    def gru(self, p, x, h):
        H = self.H
        gi = self.m[p + ".inputBias"] + (self.m[p + ".inputWeights"] @ x)
        gh = self.m[p + ".recurrentBias"] + (self.m[p + ".recurrentWeights"] @ h)
        r = 1 / (1 + np.exp(-(gi[:H] + gh[:H])))
        z = 1 / (1 + np.exp(-(gi[H:2 * H] + gh[H:2 * H])))
        n = np.tanh(gi[2 * H:] + r * gh[2 * H:])
        return ((1 - z) * n + z * h).astype(np.float32)

    def compute_mask(self, mags, s):
        mags = mags.astype(np.float32)
        E = self.m["bandAnalysis"] @ (mags * mags)
        m = np.float32(E.sum() / np.float32(len(E)))
        prev = self.mean[s] if self.primed[s] else m
        self.primed[s] = True
        M = np.float32(prev * self.decay + m * (np.float32(1) - self.decay))
        self.mean[s] = M
        L = np.log10(max(M, np.float32(1e-10)))
        v = (np.log10(E + np.float32(1e-10)) - L) * np.float32(0.25)
        f = np.where(v < -3, np.float32(-3), np.minimum(v, np.float32(3))).astype(np.float32)
        x = np.tanh(self.m["inputBias"] + self.m["inputWeights"] @ f)
        self.h1[s] = self.gru("gru1", x, self.h1[s])
        self.h2[s] = self.gru("gru2", self.h1[s], self.h2[s])
        bm = 1 / (1 + np.exp(-(self.m["outputBias"] + self.m["outputWeights"] @ self.h2[s])))
        return self.m["bandSynthesis"] @ bm.astype(np.float32)


if __name__ == "__main__":
    unittest.main()
