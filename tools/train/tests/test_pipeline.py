"""Data rules, scene rendering, the offline spectral stage, and (with
ZINTRA_SMOKE=1) a few training steps through export."""

import contextlib
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

import stage
import evaluate
import export
import library
import render
import synth
import train
import zintra_model as zm

HERE = os.path.abspath(os.path.join(os.path.dirname(__file__), ".."))


@contextlib.contextmanager
def families_drawn():
    """The names of the bottom-mic families the renderer builds, in order."""
    drawn = []
    families = dict(render.SNARE_BOTTOM_FAMILIES)
    for name, make in families.items():
        render.SNARE_BOTTOM_FAMILIES[name] = lambda rng, x, rate, name=name, make=make: (
            drawn.append(name), make(rng, x, rate))[1]
    try:
        yield drawn
    finally:
        render.SNARE_BOTTOM_FAMILIES.update(families)


class DataRules(unittest.TestCase):
    def test_excluded_kit_is_refused_by_name(self):
        self.assertTrue(library.is_excluded("The Black Pearl 1.0"))
        self.assertTrue(library.is_excluded(" the black pearl 1.0 "))
        self.assertFalse(library.is_excluded("BJA_Pacific"))

    def test_validation_kits_never_train(self):
        self.assertFalse(set(library.VALIDATION_KITS) & set(library.TRAINING_KITS + library.PERCUSSION_KITS))
        for kits in (library.VALIDATION_KITS, library.TRAINING_KITS, library.PERCUSSION_KITS):
            self.assertFalse(any(library.is_excluded(k) for k in kits))

    def test_loaded_library_respects_the_split(self):
        if not os.path.isdir(library.HYDROGEN_DIR):
            self.skipTest("hydrogen-drumkits not installed")
        train = library.load("train")
        val = library.load("validation")
        train_kits, val_kits = set(train.kits()), set(val.kits())
        self.assertFalse(train_kits & val_kits)
        self.assertFalse(any("pearl" in k.lower() for k in train_kits | val_kits))
        self.assertTrue(val_kits <= set(library.VALIDATION_KITS))
        for cat in ("kick", "snare", "tom", "hat_closed"):
            self.assertTrue(train.of(cat), cat)
            self.assertTrue(val.of(cat), cat)

    def test_classify(self):
        cases = {"Kick (Tama Superstar 22\")": "kick", "c3 - bass drum 1": "kick", "Snare Rimshot": "snare",
                 "Floor Tom": "tom", "Hi-Hat Open (Paiste)": "hat_open", "Closed HH": "hat_closed",
                 "Pedal HH": "hat_pedal", "Ride Bell": "ride", "China (Paiste Alpha 18\")": "crash",
                 "Ride (Custom, Zagrebin 22\")": "ride", "tomhi2": "tom",
                 "Cowbell": "perc", "Snare Roll": None, "Sample: beats_08-37.flac": None, "17": None}
        for name, cat in cases.items():
            self.assertEqual(library.classify(name), cat, name)

    def test_screening(self):
        sr = 48000
        t = np.arange(sr) / sr
        hit = np.sin(2 * np.pi * 200 * t) * np.exp(-t / 0.05)
        y = library.screen(np.concatenate([np.zeros(4800), hit]), sr, "snare")
        self.assertIsNotNone(y)
        self.assertLess(np.argmax(np.abs(y)), int(0.01 * sr))         # leading silence trimmed
        clipped = np.clip(hit * 3, -1, 1)
        self.assertIsNone(library.screen(clipped, sr, "snare"))
        t2 = np.arange(2 * sr) / sr
        reverberant = np.sin(2 * np.pi * 200 * t2) * np.exp(-t2 / 0.5)
        self.assertIsNone(library.screen(reverberant, sr, "snare"))
        truncated = library.screen(np.sin(2 * np.pi * 200 * t[:4800]), sr, "tom")
        self.assertLess(abs(truncated[-1]), 1e-6)                       # faded, no step


class Scenes(unittest.TestCase):
    def setUp(self):
        self.extra = synth.synth_kit(np.random.default_rng(0), 1)

    def test_target_and_bleed_apart_and_deterministic(self):
        for model in zm.MODEL_NAMES:
            for rate in render.RATES:
                T, B, hits = render.render_scene(np.random.default_rng(4), library.Library(), model, rate,
                                                 64 * 256, self.extra)
                self.assertEqual(len(T), 64 * 256)
                self.assertGreater(np.sum(T ** 2), 0)
                self.assertGreater(np.sum(B ** 2), 0)
                self.assertTrue(hits)
                T2, B2, _ = render.render_scene(np.random.default_rng(4), library.Library(), model, rate,
                                                64 * 256, self.extra)
                np.testing.assert_array_equal(T, T2)
                np.testing.assert_array_equal(B, B2)

    def test_bleed_path_level_and_delay(self):
        rng = np.random.default_rng(1)
        x = np.zeros(48000, np.float32)
        x[1000] = 1.0
        y = render.bleed_path(rng, x, 48000, -20.0)
        onset = np.argmax(np.abs(y) > 1e-3)
        shortest, longest = render.BLEED_DELAY_S
        self.assertGreaterEqual(onset - 1000, int(shortest * 48000) - 1)
        self.assertLessEqual(onset - 1000, int(longest * 48000) + 1)
        self.assertLess(np.max(np.abs(y)), 0.2)

    def test_held_out_bottom_mic_family_never_reaches_training_scenes(self):
        held_out = set(render.SNARE_BOTTOM_FAMILIES) - set(render.TRAINING_FAMILIES)
        self.assertTrue(held_out)
        self.assertTrue(set(render.TRAINING_FAMILIES) < set(render.SNARE_BOTTOM_FAMILIES))
        with families_drawn() as drawn:
            rng = np.random.default_rng(5)
            for _ in range(12):
                render.render_scene(rng, library.Library(), "snarebottom", 48000, 32 * 256, self.extra)
            self.assertFalse(held_out & set(drawn))
            self.assertGreater(len(set(drawn)), 1)           # drawn per scene, not once
            for name in held_out:
                drawn.clear()
                render.render_scene(rng, library.Library(), "snarebottom", 48000, 32 * 256, self.extra,
                                    families=(name,))
                self.assertEqual(drawn, [name])

    def test_bottom_mic_is_the_family_inverted_at_a_bounded_level(self):
        x = next(i for i in self.extra if i.category == "snare").pick(np.random.default_rng(0), 0.8, 48000)
        for family in render.SNARE_BOTTOM_FAMILIES:
            y = render.snare_bottom(np.random.default_rng(9), x, 48000, family)
            z = render.SNARE_BOTTOM_FAMILIES[family](np.random.default_rng(9), x, 48000)
            corr = np.dot(y, z) / np.sqrt(np.dot(y, y) * np.dot(z, z))
            self.assertLess(corr, -0.999, family)
            level = 10 * np.log10(np.sum(y.astype(np.float64) ** 2) / np.sum(x.astype(np.float64) ** 2))
            self.assertTrue(-9.01 <= level <= 0.01, (family, level))

    def test_recording_chain_saturates_target_and_bleed_alike(self):
        rng = np.random.default_rng(6)
        T = rng.standard_normal(4800).astype(np.float32)
        B = (0.5 * rng.standard_normal(4800)).astype(np.float32)
        saturated = 0
        for _ in range(12):
            T2, B2 = render.recording_chain(rng, T, B)
            g = T2 / T
            np.testing.assert_allclose(B2, B * g, rtol=1e-5, atol=1e-7)
            self.assertLessEqual(np.max(g), 1.0 + 1e-6)
            self.assertGreaterEqual(np.min(g), np.tanh(1.2) / 1.2 - 1e-6)      # a little, never hard clipping
            saturated += np.min(g) < 0.999
        self.assertTrue(0 < saturated < 12)


class SpectralStage(unittest.TestCase):
    """The plug-in's stage through its C library: what the tools hand it must
    arrive where it belongs (source, depth, frames, parts)."""

    def test_masks_of_ones_give_each_part_back_aligned(self):
        rng = np.random.default_rng(2)
        T = rng.standard_normal(40 * 256).astype(np.float32)
        B = 0.3 * rng.standard_normal(40 * 256).astype(np.float32)
        frames = len(zm.padded_stft(T))
        for rate, name in ((44100, "kick"), (96000, "toms")):
            To, Bo = stage.apply(np.ones((frames, zm.BINS), np.float32), T + B, [T, B], rate, name, 1.0)
            np.testing.assert_allclose(To, T, atol=1e-5)
            np.testing.assert_allclose(Bo, B, atol=1e-5)

    def test_source_and_depth_reach_the_stage(self):
        silence = np.zeros(30 * 256, np.float32)      # no impact: every frame is masked
        frames = len(zm.padded_stft(silence))
        zeros = np.zeros((frames, zm.BINS), np.float32)
        for name, protected in (("kick", 6), ("toms", 3)):      # 300 and 150 Hz at 48 kHz
            _, g = stage.apply(zeros, silence, [], 48000, name, 1.0, with_gains=True)
            np.testing.assert_array_equal(g[:, :protected], 1.0)
            self.assertLess(float(g[-1, protected]), 0.21)
        _, g = stage.apply(np.full((frames, zm.BINS), 0.04, np.float32), silence, [], 48000, "toms", 0.5,
                           with_gains=True)
        self.assertAlmostEqual(float(g[-1, 100]), 0.2, places=5)   # 0.04 ^ 0.5
        _, g = stage.apply(zeros, silence, [], 48000, "toms", 0.0, with_gains=True)
        np.testing.assert_array_equal(g, 1.0)

    def test_a_mask_acts_from_its_own_frame(self):
        rng = np.random.default_rng(4)
        x = rng.standard_normal(64 * 256).astype(np.float32)
        masks = np.ones((len(zm.padded_stft(x)), zm.BINS), np.float32)
        masks[40:] = 0.0
        (y,) = stage.apply(masks, x, [x], 48000, "snaretop", 1.0)
        # frame 40 ends at sample 41 * 256 and reaches back 1024 samples
        first = 41 * 256 - zm.FFT_SIZE
        np.testing.assert_allclose(y[:first], x[:first], atol=1e-5)
        self.assertLess(np.sum(y[-2048:] ** 2), 0.3 * np.sum(x[-2048:] ** 2))

    def test_refused_arguments_raise(self):
        x = np.zeros(1024, np.float32)
        with self.assertRaises(ValueError):
            stage.apply(np.ones((8, zm.BINS), np.float32), x, [x], 48000, "kick", 1.5)
        with self.assertRaises(ValueError):
            stage.apply(np.ones((8, zm.BINS), np.float32), x, [x[:10]], 48000, "kick", 1.0)

    def test_first_frame_sees_768_samples_of_silence(self):
        x = np.zeros(2048, np.float32)
        x[:256] = 1.0
        X = zm.stft(x)
        expected = np.fft.rfft(np.concatenate([np.zeros(768), np.ones(256)]) * zm.sqrt_hann())
        np.testing.assert_allclose(X[0], expected, atol=1e-3)


class Training(unittest.TestCase):
    def test_bands_the_stage_protects_do_not_count(self):
        import torch
        import train
        A, S = zm.band_matrices()
        rng = np.random.default_rng(5)
        ET, EB = (torch.from_numpy(rng.uniform(0, 1, (2, 16, zm.BANDS)).astype(np.float32)) for _ in range(2))
        mask = torch.from_numpy(rng.uniform(0, 1, (2, 16, zm.BANDS)).astype(np.float32))
        for rate, protected in ((48000, 3), (96000, 1)):
            reach = train.band_reach("snarebottom", rate, S)
            np.testing.assert_array_equal(reach[:protected], 0.0)    # the 400 Hz protection
            self.assertEqual(reach[protected + 1], 1.0)
            self.assertLess(reach[-1], 0.5)                          # depth reduced above 10 kHz
            W = torch.from_numpy(np.broadcast_to(reach, (2, 1, zm.BANDS)).copy())
            base = train.mask_loss(torch, mask, ET, EB, W, 1.5, 0.4)
            changed = mask.clone()
            changed[..., :protected] = 1 - changed[..., :protected]
            self.assertEqual(float(train.mask_loss(torch, changed, ET, EB, W, 1.5, 0.4)), float(base))
            changed[..., protected + 1] = 1 - changed[..., protected + 1]
            self.assertNotEqual(float(train.mask_loss(torch, changed, ET, EB, W, 1.5, 0.4)), float(base))

    def test_noise_floor_matches_white_noise_through_the_bands(self):
        import train
        A, _ = zm.band_matrices()
        rng = np.random.default_rng(9)
        floors = train.random_noise_floor(rng, 400, 0.5, -100.0, -100.0)
        self.assertTrue(0.35 < np.mean(floors > 0) < 0.65)
        level = floors[floors > 0]
        np.testing.assert_allclose(level, level[0])
        noise = (rng.standard_normal(48000 * 4) * 1e-5).astype(np.float32)     # -100 dBFS RMS
        E = zm.band_energies(np.abs(zm.stft(noise))[4:-4], A)
        # every band, narrow ones included, sees the same average energy
        np.testing.assert_allclose(E.mean(axis=0), level[0], rtol=0.25)
        self.assertAlmostEqual(float(E.mean()) / float(level[0]), 1.0, delta=0.03)


def held_out_kits_from_synth(seed):
    """A small synthesised kit filed under each held-out kit's name."""
    lib = library.Library()
    for k, kit in enumerate(library.VALIDATION_KITS):
        for inst in synth.synth_kit(np.random.default_rng(seed + k), 1):
            inst.kit = kit
            lib.instruments.append(inst)
    return lib


def write_constant_mask_blob(path, bias):
    """A blob whose mask is near 0 everywhere (bias -30) or near 1 (+30)."""
    A, S = zm.band_matrices()
    arrays = zm.network_arrays(zm.make_network())
    arrays[-1][:] = bias
    with open(path, "wb") as f:
        f.write(zm.blob_bytes(A, S, arrays))


class NoHarmRule(unittest.TestCase):
    def test_rule_on_figures(self):
        fine = dict(sisdr=0.4, target_hits=-0.2, target_soft=-0.4)
        cases = [({}, []),
                 ({"target_soft": float("nan")}, []),             # a fold without soft hits
                 ({"sisdr": 0.0, "target_hits": -0.5, "target_soft": -0.5}, []),
                 ({"sisdr": -0.01}, ["SI-SDR"]),
                 ({"sisdr": float("nan")}, ["SI-SDR"]),
                 ({"target_hits": -0.51}, ["target in hits"]),
                 ({"target_soft": -0.6}, ["soft hits"]),
                 ({"sisdr": -1.0, "target_hits": -1.4, "target_soft": -2.4}, ["SI-SDR", "target in hits", "soft hits"])]
        for change, expected in cases:
            what = evaluate.harms(dict(fine, **change))
            self.assertEqual([w.split(" ")[0] for w in what], [e.split(" ")[0] for e in expected], change)

    def test_a_mask_that_removes_the_drum_is_refused_and_ones_pass(self):
        """A blob whose mask is near 0 everywhere takes the drum with the bleed; one
        near 1 leaves the track as it is. Scored on every fold of the snare bottom
        (kits x bottom-mic families) from a small synthesised kit filed under the
        held-out kits' names."""
        lib = held_out_kits_from_synth(20)
        with tempfile.TemporaryDirectory() as tmp:
            verdicts = {}
            for bias in (-30.0, 30.0):
                path = os.path.join(tmp, "%+d.bin" % bias)
                write_constant_mask_blob(path, bias)
                rows = evaluate.evaluate_folds("snarebottom", path, lib, scenes=2, n_frames=96)
                self.assertEqual(len({r["fold"] for r in rows}),
                                 len(library.VALIDATION_KITS) * len(render.SNARE_BOTTOM_FAMILIES))
                verdicts[bias] = evaluate.no_harm_failures(rows)
            self.assertEqual(verdicts[30.0], [])
            self.assertEqual(len(verdicts[-30.0]), len(library.VALIDATION_KITS) * len(render.SNARE_BOTTOM_FAMILIES) * 2)


class LeaveOneOut(unittest.TestCase):
    def test_training_scenes_draw_only_the_families_asked_for(self):
        with families_drawn() as drawn:
            A, S = zm.band_matrices()
            extra = synth.synth_kit(np.random.default_rng(0), 1)
            train.build_set(3, library.Library(), "snarebottom", 6, 32, extra, A, S, families=("rattle", "buzz"))
        self.assertEqual(set(drawn), {"rattle", "buzz"})

    def test_unknown_family_is_refused_before_training(self):
        run = subprocess.run([sys.executable, os.path.join(HERE, "train.py"), "--model", "snarebottom",
                              "--out", os.devnull, "--families", "shell,wires"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 2)
        self.assertIn("--families", run.stderr)

    def test_each_model_is_measured_on_the_family_it_never_heard(self):
        """The model trained without "buzz" keeps the drum (mask of ones), the
        others take it away: only buzz's folds may pass, and every fold must
        name the family held out."""
        lib = held_out_kits_from_synth(40)
        sequential = lambda jobs, scenes, n_frames, seed: {
            key: evaluate.evaluate_folds(key[-1], path, lib, scenes, n_frames, seed) for key, path in jobs.items()}
        with tempfile.TemporaryDirectory() as tmp:
            for family in render.SNARE_BOTTOM_FAMILIES:
                write_constant_mask_blob(evaluate.leave_one_out_path(tmp, family), 30.0 if family == "buzz" else -30.0)
            parallel = evaluate.evaluate_folds_parallel
            evaluate.evaluate_folds_parallel = sequential
            try:
                rows = evaluate.leave_one_out_rows(tmp, scenes=2, n_frames=96)
            finally:
                evaluate.evaluate_folds_parallel = parallel
        folds = {r["fold"] for r in rows}
        self.assertEqual(len(folds), len(library.VALIDATION_KITS) * len(render.SNARE_BOTTOM_FAMILIES))
        self.assertTrue(all(f.endswith("(held out)") for f in folds))
        harmed = {fold for fold, _, _ in evaluate.no_harm_failures(rows)}
        self.assertEqual(folds - harmed, {f for f in folds if ", buzz " in f})


@unittest.skipUnless(os.environ.get("ZINTRA_SMOKE"), "smoke run only with ZINTRA_SMOKE=1")
class SmokeRun(unittest.TestCase):
    def test_train_export_check_golden(self):
        env = dict(os.environ, OPENBLAS_NUM_THREADS="1", OMP_NUM_THREADS="1")
        with tempfile.TemporaryDirectory() as tmp:
            for model in zm.MODEL_NAMES:
                out = os.path.join(tmp, zm.BLOB_NAMES[model])
                subprocess.run([sys.executable, os.path.join(HERE, "train.py"), "--model", model, "--out", out,
                                "--synth-only", "--scenes", "8", "--val-scenes", "2", "--frames", "64",
                                "--steps", "5", "--batch", "4"], check=True, env=env,
                               stdout=subprocess.DEVNULL)
                self.assertEqual(os.path.getsize(out), 681440)
            subprocess.run([sys.executable, os.path.join(HERE, "export.py"), "--check", tmp,
                            "--golden", tmp, os.path.join(tmp, "golden")], check=True, env=env,
                           stdout=subprocess.DEVNULL)
            mags, masks = export.read_golden(os.path.join(tmp, "golden", "zintra_toms.golden"))
            self.assertTrue(np.all((masks >= 0) & (masks <= 1)))
            self.assertGreater(float(np.std(masks)), 0.0)
            # same seed, same blob: retraining from scratch must reproduce the models
            again = os.path.join(tmp, "again.bin")
            subprocess.run([sys.executable, os.path.join(HERE, "train.py"), "--model", "toms", "--out", again,
                            "--synth-only", "--scenes", "8", "--val-scenes", "2", "--frames", "64",
                            "--steps", "5", "--batch", "4"], check=True, env=env, stdout=subprocess.DEVNULL)
            with open(again, "rb") as a, open(os.path.join(tmp, "zintra_toms.bin"), "rb") as b:
                self.assertEqual(a.read(), b.read())


if __name__ == "__main__":
    unittest.main()
