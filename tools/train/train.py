#!/usr/bin/python3
"""Trains one drum model and exports its blob.

    train.py --model kick --out resources/zintra_kick.bin [--steps N --scenes N --seed S]

Scenes are rendered once at start (target and bleed kept apart), reduced to what
the loss needs per frame and band: the features the plug-in would compute from
the mixed track, and the band energies of target and bleed.
"""

import argparse
import os
import sys
import time

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import dsp  # noqa: E402
import library  # noqa: E402
import render  # noqa: E402
import synth  # noqa: E402
import zintra_model as zm  # noqa: E402


def scene_tensors(rng, lib, model, rate, n_frames, extra, A):
    T, B, hits = render.render_scene(rng, lib, model, rate, n_frames * zm.HOP, extra)
    ST, SB = dsp.stft(T), dsp.stft(B)
    EX = zm.band_energies(np.abs(ST + SB), A)
    feats = zm.features_from_energies(EX)
    ET = zm.band_energies(np.abs(ST), A)
    EB = zm.band_energies(np.abs(SB), A)
    return feats.astype(np.float32), ET.astype(np.float32), EB.astype(np.float32)


def build_set(seed, lib, model, n_scenes, n_frames, extra, A, log=None):
    rng = np.random.default_rng(seed)
    F = np.zeros((n_scenes, n_frames, zm.BANDS), np.float32)
    ET = np.zeros_like(F)
    EB = np.zeros_like(F)
    t0 = time.time()
    for i in range(n_scenes):
        rate = render.RATES[i % len(render.RATES)]
        F[i], ET[i], EB[i] = scene_tensors(rng, lib, model, rate, n_frames, extra, A)
        if log and (i + 1) % 500 == 0:
            log("  %d/%d scenes, %.0f s" % (i + 1, n_scenes, time.time() - t0))
    return F, ET, EB


def mask_loss(torch, mask, ET, EB, keep_weight, compression):
    """Energy-weighted error of the masked track, with target loss weighted up.

    Per band and frame the masked track's error is ET(1-m)^2 + EB m^2 (target
    and bleed taken as uncorrelated); its minimiser is the band Wiener mask. A
    keep_weight above 1 moves the optimum towards keeping the drum. The factor
    P^(compression-1) evens out the huge dynamic range so that quiet hits, ghost
    notes among them, still count."""
    P = ET + EB
    norm = P.mean(dim=(1, 2), keepdim=True) + 1e-20
    ETn, EBn, Pn = ET / norm, EB / norm, P / norm
    w = (Pn + 1e-6) ** (compression - 1.0)
    err = keep_weight * ETn * (1 - mask) ** 2 + EBn * mask ** 2
    return (w * err).mean()


# Toms are the hardest to tell from their bleed (the other toms sound alike), so
# that model is pushed harder towards keeping its drum when unsure.
KEEP_WEIGHT = {"kick": 1.5, "snaretop": 1.5, "snarebottom": 1.5, "toms": 3.0}


def main(argv=None):
    ap = argparse.ArgumentParser()
    ap.add_argument("--model", required=True, choices=zm.MODEL_NAMES)
    ap.add_argument("--out", required=True, help="blob path")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--scenes", type=int, default=3000)
    ap.add_argument("--rounds", type=int, default=2,
                    help="render a fresh scene set this many times during training")
    ap.add_argument("--val-scenes", type=int, default=64)
    ap.add_argument("--frames", type=int, default=512)
    ap.add_argument("--steps", type=int, default=5000)
    ap.add_argument("--batch", type=int, default=32)
    ap.add_argument("--lr", type=float, default=2e-3)
    ap.add_argument("--keep-weight", type=float, default=None,
                    help="weight of lost target energy (default per model, see KEEP_WEIGHT)")
    ap.add_argument("--compression", type=float, default=0.4)
    ap.add_argument("--threads", type=int, default=1)
    ap.add_argument("--synth-only", action="store_true", help="no sample packages (smoke runs)")
    ap.add_argument("--checkpoint", help="where to keep the torch state (default: next to the blob)")
    args = ap.parse_args(argv)
    if args.keep_weight is None:
        args.keep_weight = KEEP_WEIGHT[args.model]

    import torch
    torch.set_num_threads(args.threads)
    torch.manual_seed(args.seed)

    def log(msg):
        print("[%s %s] %s" % (time.strftime("%H:%M:%S"), args.model, msg), flush=True)

    A, S = zm.band_matrices()
    rng = np.random.default_rng(args.seed + 1000 * zm.MODEL_NAMES.index(args.model))
    # More synthesised toms for the toms model: the real kits hold few toms, and
    # a net that has heard only those learns their pitches instead of what a tom is.
    extra = synth.synth_kit(rng, 4)
    if args.model == "toms":
        extra += [synth.make_instrument(rng, "tom") for _ in range(16)]
    if args.synth_only:
        train_lib, val_lib = library.Library(), library.Library()
        val_extra = synth.synth_kit(np.random.default_rng(args.seed + 7), 1)
    else:
        train_lib = library.load("train")
        val_lib = library.load("validation")
        val_extra = []
    log("rendering %d validation scenes (held-out kits)" % args.val_scenes)
    VF, VET, VEB = build_set(12345, val_lib, args.model, args.val_scenes, args.frames, val_extra, A)

    net = zm.make_network()
    opt = torch.optim.Adam(net.parameters(), lr=args.lr)
    sched = torch.optim.lr_scheduler.LambdaLR(
        opt, lambda s: 0.05 + 0.95 * 0.5 * (1 + np.cos(np.pi * min(s / max(args.steps, 1), 1.0))))
    VFt, VETt, VEBt = torch.from_numpy(VF), torch.from_numpy(VET), torch.from_numpy(VEB)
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
            Ft = ETt = EBt = None
            F, ET, EB = build_set(set_seeds[r], train_lib, args.model, args.scenes, args.frames, extra, A, log)
            Ft, ETt, EBt = torch.from_numpy(F), torch.from_numpy(ET), torch.from_numpy(EB)
        idx = torch.from_numpy(order_rng.integers(0, len(F), args.batch))
        mask, _, _ = net(Ft[idx])
        loss = mask_loss(torch, mask, ETt[idx], EBt[idx], args.keep_weight, args.compression)
        opt.zero_grad()
        loss.backward()
        torch.nn.utils.clip_grad_norm_(net.parameters(), 1.0)
        opt.step()
        sched.step()
        running = loss.item() if running is None else 0.98 * running + 0.02 * loss.item()
        if step % 250 == 0 or step == args.steps:
            with torch.no_grad():
                vm, _, _ = net(VFt)
                vloss = mask_loss(torch, vm, VETt, VEBt, args.keep_weight, args.compression).item()
            log("step %d loss %.5f val %.5f (%.0f s)" % (step, running, vloss, time.time() - t0))
            if vloss < best[0]:
                best = (vloss, {k: v.clone() for k, v in net.state_dict().items()}, step)
    net.load_state_dict(best[1])
    log("keeping step %d (val %.5f)" % (best[2], best[0]))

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
