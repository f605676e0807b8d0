"""The plug-in's spectral stage, run from Python: its C library (tools/stage,
built with the plug-in) applies the stage's mask limits, smoothing, De-Bleed
depth, gain floor and impact hold, so that training weights and validation
figures come from the code a user hears, not from a copy of it."""

import ctypes
import os

import numpy as np

from zintra_model import BINS, MODEL_NAMES

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

_library = None
_build = os.path.join(ROOT, "build")


def use_build(build_dir):
    """Takes the library from this build folder from now on (unless
    ZINTRA_STAGE_LIBRARY names one)."""
    global _build, _library
    _build, _library = build_dir, None


def library():
    global _library
    if _library is None:
        path = os.environ.get("ZINTRA_STAGE_LIBRARY", os.path.join(_build, "tools", "stage", "libzintra_stage.so"))
        if not os.path.isfile(path):
            raise SystemExit("the spectral stage's library %s is not built: run tools/build.sh "
                             "(or point ZINTRA_STAGE_LIBRARY at it)" % path)
        lib = ctypes.CDLL(path)
        floats = ctypes.POINTER(ctypes.c_float)
        lib.zintra_stage_bins.restype = ctypes.c_int
        lib.zintra_stage_mask_reach.argtypes = [ctypes.c_int, ctypes.c_double, floats]
        lib.zintra_stage_mask_reach.restype = ctypes.c_int
        lib.zintra_stage_apply.argtypes = [ctypes.c_int, ctypes.c_double, ctypes.c_float, floats, ctypes.c_int,
                                           floats, ctypes.POINTER(floats), ctypes.c_int, ctypes.c_int,
                                           ctypes.POINTER(floats), floats]
        lib.zintra_stage_apply.restype = ctypes.c_int
        if lib.zintra_stage_bins() != BINS:
            raise SystemExit("%s has %d bins per frame, the tools %d" % (path, lib.zintra_stage_bins(), BINS))
        _library = lib
    return _library


def _floats(a):
    return a.ctypes.data_as(ctypes.POINTER(ctypes.c_float))


def _source(model_name):
    return MODEL_NAMES.index(model_name)


def mask_reach(sample_rate, model_name):
    """Per bin [513], how much of a mask's cut reaches the output: 0 where the
    low end is protected, falling to a third at Nyquist above 10 kHz, 1 elsewhere."""
    reach = np.zeros(BINS, np.float32)
    if library().zintra_stage_mask_reach(_source(model_name), float(sample_rate), _floats(reach)) != 0:
        raise ValueError("no stage for %s at %g Hz" % (model_name, sample_rate))
    return reach


def apply(masks, mix, parts, sample_rate, model_name, depth, with_gains=False):
    """Runs `mix` through the stage with `masks` [frames, 513] (frame j ends at
    sample (j + 1) * 256) at De-Bleed `depth` (0..1), and returns each of
    `parts` (signals summing to the mix, e.g. target and bleed) as the stage
    processes it, aligned with the input; with_gains, also the frames' gains."""
    mix = np.ascontiguousarray(mix, np.float32)
    n = len(mix)
    masks = np.ascontiguousarray(masks, np.float32).reshape(-1, BINS)
    parts = [np.ascontiguousarray(p, np.float32) for p in parts]
    if any(len(p) != n for p in parts):
        raise ValueError("every part must be as long as the mix")
    outs = [np.zeros(n, np.float32) for _ in parts]
    gains = np.zeros_like(masks) if with_gains else None
    floats = ctypes.POINTER(ctypes.c_float)
    part_ptrs = (floats * max(len(parts), 1))(*[_floats(p) for p in parts])
    out_ptrs = (floats * max(len(outs), 1))(*[_floats(o) for o in outs])
    status = library().zintra_stage_apply(_source(model_name), float(sample_rate), float(depth), _floats(masks),
                                          len(masks), _floats(mix), part_ptrs, len(parts), n, out_ptrs,
                                          _floats(gains) if with_gains else None)
    if status != 0:
        raise ValueError("the stage refused %s at %g Hz, De-Bleed %g" % (model_name, sample_rate, depth))
    return (outs, gains) if with_gains else outs


def si_sdr(estimate, reference):
    ref = reference.astype(np.float64)
    est = estimate.astype(np.float64)
    alpha = np.dot(est, ref) / max(np.dot(ref, ref), 1e-20)
    target = alpha * ref
    noise = est - target
    return 10 * np.log10(max(np.dot(target, target), 1e-20) / max(np.dot(noise, noise), 1e-20))
