#!/usr/bin/python3
"""Trains one drum model and exports its blob.

    train.py --model kick --out resources/zintra_kick.bin [--steps N --scenes N --seed S]

Scenes are rendered once at start (target and bleed kept apart), reduced to what
the loss needs per frame and band: the features the plug-in would compute from
the mixed track, and the band energies of target and bleed.
"""

import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import stage  # noqa: E402
import library  # noqa: E402
import render  # noqa: E402
import synth  # noqa: E402
import zintra_cli  # noqa: E402
import zintra_model as zm  # noqa: E402


def scene_tensors(rng, lib, model, rate, n_frames, extra, A, families=render.TRAINING_FAMILIES):
    T, B, hits = render.render_scene(rng, lib, model, rate, n_frames * zm.HOP, extra, families=families)
    ST, SB = zm.stft(T), zm.stft(B)
    EX = zm.band_energies(np.abs(ST + SB), A)
    feats = zm.features_from_energies(EX)
    ET = zm.band_energies(np.abs(ST), A)
    EB = zm.band_energies(np.abs(SB), A)
    return feats.astype(np.float32), ET.astype(np.float32), EB.astype(np.float32), EX.astype(np.float32)


def band_reach(model, rate, S):
    """Per band, the share of its mask that the spectral stage lets through at
    this rate: 0 for bands under the low protection, less above 10 kHz. The loss
    is weighted by it, so the net does not spend itself on bands whose mask is
    thrown away (the kick's low end in the snare-bottom mic, above all)."""
    reach = stage.mask_reach(rate, model)
    return ((reach @ S) / S.sum(axis=0)).astype(np.float32)


def build_set(seed, lib, model, n_scenes, n_frames, extra, A, S, reach_weighted=True, log=None,
              families=render.TRAINING_FAMILIES):
    rng = np.random.default_rng(seed)
    F = np.zeros((n_scenes, n_frames, zm.BANDS), np.float32)
    ET = np.zeros_like(F)
    EB = np.zeros_like(F)
    EX = np.zeros_like(F)
    W = np.zeros((n_scenes, 1, zm.BANDS), np.float32)
    t0 = time.time()
    for i in range(n_scenes):
        rate = render.RATES[i % len(render.RATES)]
        F[i], ET[i], EB[i], EX[i] = scene_tensors(rng, lib, model, rate, n_frames, extra, A, families)
        W[i, 0] = band_reach(model, rate, S) if reach_weighted else 1.0
        if log and (i + 1) % 500 == 0:
            log("  %d/%d scenes, %.0f s" % (i + 1, n_scenes, time.time() - t0))
    return F, ET, EB, W, EX


def random_band_eq(rng, n, max_db):
    """Per scene, smooth band gains [n, 1, 48] (power): a tilt and two broad
    bumps of up to max_db each, like another drum, head or mic placement."""
    x = np.linspace(-1.0, 1.0, zm.BANDS)
    db = rng.uniform(-max_db, max_db, (n, 1)) * x
    for _ in range(2):
        centre = rng.uniform(0, zm.BANDS, (n, 1))
        width = rng.uniform(2.0, 8.0, (n, 1))
        db = db + rng.uniform(-max_db, max_db, (n, 1)) * np.exp(-0.5 * ((np.arange(zm.BANDS) - centre) / width) ** 2)
    return (10.0 ** (db / 10.0)).astype(np.float32)[:, None, :]


# White noise of variance s^2 gives every bin sum(window^2) * s^2 on average, and
# every band the same, since the rows of A sum to 1.
WHITE_NOISE_BAND_ENERGY = float(np.sum(zm.WINDOW.astype(np.float64) ** 2))


def random_noise_floor(rng, n, share, lowest_dbfs=-135.0, highest_dbfs=-85.0):
    """Per scene, the band energy [n, 1, 1] of a white noise floor between
    lowest_dbfs and highest_dbfs (RMS), for a share of the scenes; 0 for the rest.
    Scenes rendered at half rate and upsampled are empty above the base rate's
    Nyquist, where the features then sit near their energy floor and follow the
    track's level; a real high-rate recording has its converter's and preamp's
    noise there. Without a floor in training the nets learn the level from those
    empty bands and remove far less bleed from a loud track than from a quiet one."""
    dbfs = rng.uniform(lowest_dbfs, highest_dbfs, (n, 1, 1))
    on = rng.random((n, 1, 1)) < share
    return (on * WHITE_NOISE_BAND_ENERGY * 10.0 ** (dbfs / 10.0)).astype(np.float32)


def mask_loss(torch, mask, ET, EB, W, keep_weight, compression):
    """Energy-weighted error of the masked track, with target loss weighted up.

    Per band and frame the masked track's error is ET(1-m)^2 + EB m^2 (target
    and bleed taken as uncorrelated); its minimiser is the band Wiener mask. A
    keep_weight above 1 moves the optimum towards keeping the drum. The factor
    P^(compression-1) evens out the huge dynamic range so that quiet hits, ghost
    notes among them, still count. W weights each band by how much of its mask
    reaches the output."""
    P = ET + EB
    norm = P.mean(dim=(1, 2), keepdim=True) + 1e-20
    ETn, EBn, Pn = ET / norm, EB / norm, P / norm
    w = (Pn + 1e-6) ** (compression - 1.0)
    err = keep_weight * ETn * (1 - mask) ** 2 + EBn * mask ** 2
    return (W * w * err).mean()


class Recipe:
    """How one model is trained; train.py's options override it."""

    def __init__(self, keep_weight, compression=0.4, rounds=2, scenes=1500, steps=2000,
                 reach_weighted=True, fresh_synth=True, eq_augment_db=0.0, floor_augment=0.0, mask_shift=0.0):
        self.keep_weight = keep_weight          # weight of lost target energy in the loss
        self.steps = steps                      # Adam steps
        self.compression = compression          # c in the loss's P^(c-1)
        self.rounds = rounds                    # freshly rendered scene sets per run
        self.scenes = scenes                    # scenes per set
        self.reach_weighted = reach_weighted    # weight bands by what the stage lets through
        self.fresh_synth = fresh_synth          # new synthesised instruments every round
        self.eq_augment_db = eq_augment_db      # random band EQ per scene and step, 0 = off
        self.floor_augment = floor_augment      # share of scenes given a random full-band noise floor per step
        self.mask_shift = mask_shift            # added to the output bias at export: every band's mask nearer 1


# Every model must do no harm on every validation fold (export.py --no-harm):
# held-out kits, and for the snare bottom bottom mics built in ways training
# never saw. The earlier recipes (lost target weighted 1.5, 1.5, 1 and 2) lost
# up to 1.1 dB of the snare top's and 0.7 dB of the toms' drum in hits on one
# held-out kit, and the snare bottom lowered SI-SDR on most folds; weighting
# lost target energy more (and, below, hearing more scenes) keeps the snare
# top and toms within the rule.
#
# The snare-bottom net, trained on scenes whose upper half spectrum is empty at
# 88.2 and 96 kHz, learned the track's level from those bands and removed far
# less from a loud track than from a quiet one; a random noise floor in three
# scenes out of four takes the level away.
#
# The snare bottom still lowered SI-SDR a little on the never-trained bottom
# mic with lost target weighted 5 or 10 (-0.1 to -0.25 dB) and lost up to
# 0.8 dB of ghost notes. Its bleed is mostly the kick below the low protection,
# so even the oracle gains about 1 dB; above it the net cannot tell wires from
# hats and cymbals on a mic it has not heard. Shifting the output bias by 2
# (every band's mask nearer 1) is the smallest of 0.5, 1, 1.5 and 2 that
# meets the rule on every fold: the model keeps the drum and removes little.
#
# Toms are the hardest to tell from their bleed (the other toms sound alike), so
# that model is pushed towards keeping its drum when unsure. It also learns the
# training kits' toms by heart within a few hundred steps; recolouring each
# scene's bands afresh at every step (mixture, target and bleed alike, so the
# best mask stays the same) takes that spectral fingerprint away, and fresh
# scenes every 250 steps keep it from learning the scenes instead. It still
# does best on the held-out kits after about 750 steps, so it runs 1000.
#
# The snare top gains most from hearing more: eight fresh sets of scenes and
# the same band recolouring (up to 4 dB) let it weight lost drum only 2 and
# still keep its soft hits within the rule on both held-out kits (at 2.5
# without recolouring it lost 0.58 dB of them on one).
RECIPES = {
    "kick": Recipe(1.5, reach_weighted=False, fresh_synth=False),
    "snaretop": Recipe(2.0, reach_weighted=False, fresh_synth=False, eq_augment_db=4.0, rounds=8, scenes=1000),
    "snarebottom": Recipe(10.0, floor_augment=0.75, mask_shift=2.0),
    "toms": Recipe(3.0, eq_augment_db=9.0, rounds=4, scenes=1000, steps=1000),
}


def synth_extras(rng, model):
    """The synthesised instruments mixed into a run's or a round's scenes. The toms model gets many more toms, since the real kits hold few and
    a net that has heard only those learns their pitches instead of what a tom is."""
    extra = synth.synth_kit(rng, 4)
    if model == "toms":
        extra += [synth.make_instrument(rng, "tom") for _ in range(16)]
    return extra


def main(argv=None):
    ap = zintra_cli.ArgumentParser(description=__doc__)
    ap.add_argument("--model", required=True, choices=zm.MODEL_NAMES)
    ap.add_argument("--out", required=True, help="blob path")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--scenes", type=int, help="scenes per round (default: the model's recipe)")
    ap.add_argument("--rounds", type=int,
                    help="render a fresh scene set this many times during training (default: the recipe)")
    ap.add_argument("--val-scenes", type=int, default=64)
    ap.add_argument("--frames", type=int, default=512)
    ap.add_argument("--steps", type=int, help="Adam steps (default: the recipe)")
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--keep-weight", type=float, help="weight of lost target energy (default: the recipe)")
    ap.add_argument("--compression", type=float, help="c in the loss (default: the recipe)")
    ap.add_argument("--eq-augment", type=float,
                    help="largest random band EQ (dB) per training scene and step, 0 = off (default: the recipe)")
    ap.add_argument("--floor-augment", type=float,
                    help="share of training scenes given a random noise floor per step (default: the recipe)")
    ap.add_argument("--mask-shift", type=float,
                    help="added to the output layer's bias of the exported state (default: the recipe)")
    ap.add_argument("--families", default=",".join(render.TRAINING_FAMILIES),
                    help="snare bottom: the bottom-mic families its scenes draw from, comma-separated "
                         "(default %(default)s; leave_one_out.sh holds each out in turn)")
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--synth-only", action="store_true", help="no sample packages (smoke runs)")
    ap.add_argument("--checkpoint", help="where to keep the torch state (default: next to the blob)")
    args = ap.parse_args(argv)
    families = tuple(args.families.split(","))
    unknown = [f for f in families if f not in render.SNARE_BOTTOM_FAMILIES]
    if unknown or not families:
        ap.error("--families: choose from %s" % ", ".join(render.SNARE_BOTTOM_FAMILIES))
    recipe = RECIPES[args.model]
    for option, value in (("keep_weight", recipe.keep_weight), ("compression", recipe.compression),
                          ("rounds", recipe.rounds), ("scenes", recipe.scenes), ("steps", recipe.steps),
                          ("eq_augment", recipe.eq_augment_db), ("floor_augment", recipe.floor_augment),
                          ("mask_shift", recipe.mask_shift)):
        if getattr(args, option) is None:
            setattr(args, option, value)

    import torch
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)

    def log(msg):
        print("[%s %s] %s" % (time.strftime("%H:%M:%S"), args.model, msg), flush=True)

    A, S = zm.band_matrices()
    rng = np.random.default_rng(args.seed + 1000 * zm.MODEL_NAMES.index(args.model))
    extra = None if recipe.fresh_synth else synth_extras(rng, args.model)
    if args.synth_only:
        train_lib, val_lib = library.Library(), library.Library()
        val_extra = synth.synth_kit(np.random.default_rng(args.seed + 7), 1)
    else:
        train_lib = library.load("train")
        val_lib = library.load("validation")
        val_extra = []
    log("rendering %d validation scenes (held-out kits)" % args.val_scenes)
    VF, VET, VEB, VW, _ = build_set(12345, val_lib, args.model, args.val_scenes, args.frames, val_extra, A, S,
                                    recipe.reach_weighted, families=families)

    net = zm.make_network()
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    sched = torch.optim.lr_scheduler.LambdaLR(
        opt, lambda s: 0.05 + 0.95 * 0.5 * (1 + np.cos(np.pi * min(s / max(args.steps, 1), 1.0))))
    VFt, VETt, VEBt, VWt = (torch.from_numpy(a) for a in (VF, VET, VEB, VW))
    order_rng = np.random.default_rng(args.seed)
    t0 = time.time()
    running = None
    # The held-out kits pick the checkpoint: the state with the lowest validation
    # loss among those logged is the one exported.
    best = (float("inf"), None, 0)
    set_seeds = [int(s) for s in rng.integers(1 << 31, size=args.rounds)]
    for step in range(1, args.steps + 1):
        if (step - 1) % -(-args.steps // args.rounds) == 0:
            # A fresh set every round: the few real one-shots are heard through new
            # performances, tunings, EQs and bleed paths, which the nets overfit less.
            r = (step - 1) // -(-args.steps // args.rounds)
            log("rendering %d training scenes (round %d of %d)" % (args.scenes, r + 1, args.rounds))
            Ft = ETt = EBt = Wt = EXt = None
            set_seed = set_seeds[r]
            if recipe.fresh_synth:
                round_rng = np.random.default_rng(set_seed)
                extra = synth_extras(round_rng, args.model)
                set_seed = int(round_rng.integers(1 << 31))
            F, ET, EB, W, EX = build_set(set_seed, train_lib, args.model, args.scenes, args.frames,
                                         extra, A, S, recipe.reach_weighted, log, families)
            Ft, ETt, EBt, Wt, EXt = (torch.from_numpy(a) for a in (F, ET, EB, W, EX))
        idx = torch.from_numpy(order_rng.integers(0, len(F), args.batch))
        feats, ETb, EBb = Ft[idx], ETt[idx], EBt[idx]
        if args.eq_augment > 0 or args.floor_augment > 0:
            mixed = EXt[idx]
            if args.eq_augment > 0:
                g = torch.from_numpy(random_band_eq(order_rng, len(idx), args.eq_augment))
                mixed, ETb, EBb = mixed * g, ETb * g, EBb * g
            if args.floor_augment > 0:
                floor = torch.from_numpy(random_noise_floor(order_rng, len(idx), args.floor_augment))
                mixed, EBb = mixed + floor, EBb + floor
            feats = torch.from_numpy(np.stack([zm.features_from_energies(e) for e in mixed.numpy()]).astype(np.float32))
        mask, _, _ = net(feats)
        loss = mask_loss(torch, mask, ETb, EBb, Wt[idx], args.keep_weight, args.compression)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        sched.step()
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if step % 250 == 0 or step == args.steps:
            with torch.no_grad():
                vm, _, _ = net(VFt)
                vloss = mask_loss(torch, vm, VETt, VEBt, VWt, args.keep_weight, args.compression).item()
            log("step %d loss %.5f val %.5f (%.0f s)" % (step, running, vloss, time.time() - t0))
            if vloss < best[0]:
                best = (vloss, {k: v.clone() for k, v in net.state_dict().items()}, step)
    net.load_state_dict(best[1])
    log("keeping step %d (val %.5f)" % (best[2], best[0]))
    if args.mask_shift:
        with torch.no_grad():
            net.out.bias += args.mask_shift
        log("output bias shifted by %+.2f" % args.mask_shift)

    ckpt = args.checkpoint or os.path.splitext(args.out)[0] + ".pt"
    os.makedirs(os.path.dirname(os.path.abspath(ckpt)), exist_ok=True)
    torch.save(net.state_dict(), ckpt)
    data = zm.blob_bytes(A, S, zm.network_arrays(net))
    zm.check_blob(data, A, S, zm.network_arrays(net))
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "wb") as f:
        f.write(data)
    with open(args.out, "rb") as f:
        zm.check_blob(f.read(), A, S, zm.network_arrays(net))
    log("wrote %s (%d bytes), checked" % (args.out, len(data)))


if __name__ == "__main__":
    main()
