#!/usr/bin/python3
"""The built plug-in inside Debian's Ardour 7, the way a user puts it on a
drum close-mic track: a mono track and a stereo track, Ardour's default strict
I/O, LIVE and full precision. Each session export must be sound (not digital
silence), line up with its input (lag 0), and match the project's offline
render of the same file with the same settings (residual below -60 dB after
the first second of drums).

    ardour_export_test.py FORMAT HARNESS ZINTRA_RENDER ZINTRA_DEMOCLIP BUNDLE_DIR

FORMAT is VST3 or LV2; HARNESS the folder of run_plugin.sh; BUNDLE_DIR the
folder that holds Zintra.vst3 or Zintra.lv2. Exits 77 (skipped) and says why
when Ardour or the harness is not installed.
"""

import json
import os
import shutil
import subprocess
import sys
import tempfile

import numpy as np

SKIP = 77
RATE = 48000
# The plug-in's mask estimator is recurrent: a host runs it on silence before
# any export, and a fresh offline render would start from another state. The
# file starts with silence, so both reach the same state before the drums.
LEADING_SILENCE = 2 * RATE
LV2_URI = "https://tervalisco.com/plugins/zintra"


def read_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    pos, fmt, raw = 12, None, None
    while pos + 8 <= len(data):
        chunk, size = data[pos:pos + 4], int.from_bytes(data[pos + 4:pos + 8], "little")
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"fmt ":
            fmt = (int.from_bytes(body[0:2], "little"), int.from_bytes(body[2:4], "little"),
                   int.from_bytes(body[14:16], "little"))
        elif chunk == b"data":
            raw = body
        pos += 8 + size + (size & 1)
    tag, channels, bits = fmt
    if tag not in (3, 0xFFFE) or bits != 32:
        raise SystemExit(f"{path}: expected 32-bit float samples")
    return np.frombuffer(raw[:len(raw) // 4 * 4], dtype="<f4").reshape(-1, channels).T.astype(np.float64)


def write_wav(path, channels):
    samples = np.asarray(channels, dtype="<f4")
    raw = samples.T.tobytes()
    count = samples.shape[0]
    fmt = ((3).to_bytes(2, "little") + count.to_bytes(2, "little") + RATE.to_bytes(4, "little")
           + (RATE * 4 * count).to_bytes(4, "little") + (4 * count).to_bytes(2, "little") + (32).to_bytes(2, "little"))
    with open(path, "wb") as f:
        f.write(b"RIFF" + (4 + 8 + len(fmt) + 8 + len(raw)).to_bytes(4, "little") + b"WAVE")
        f.write(b"fmt " + len(fmt).to_bytes(4, "little") + fmt)
        f.write(b"data" + len(raw).to_bytes(4, "little") + raw)


def lag(reference, output, search=4096):
    """The shift of output against reference at the correlation's peak."""
    n = len(reference)
    spectrum = np.conj(np.fft.rfft(reference, 2 * n)) * np.fft.rfft(output, 2 * n)
    correlation = np.fft.irfft(spectrum)
    candidates = np.concatenate([correlation[-search:], correlation[:search + 1]])
    return int(np.argmax(np.abs(candidates))) - search


def residual_db(reference, output):
    error = np.sqrt(np.mean((output - reference) ** 2))
    level = np.sqrt(np.mean(reference ** 2))
    return 20 * np.log10(max(error, 1e-30) / level)


def run_in_ardour(harness, plugin_args, wav, out, settings, work):
    env = dict(os.environ, HOME=tempfile.mkdtemp(dir=work))
    command = ["bash", os.path.join(harness, "run_plugin.sh"), "--allow-crash-on-close",
               *plugin_args, wav, out, *settings]
    # Ardour 7.3 itself aborts now and then mid-session; one more try.
    for attempt in range(2):
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
        events = [json.loads(line[3:]) for line in result.stdout.splitlines() if line.startswith("RP ")]
        if result.returncode == 0 and os.path.exists(out):
            return events
    raise AssertionError(f"Ardour run failed ({result.returncode}):\n{result.stdout[-3000:]}\n{result.stderr[-2000:]}")


def main():
    if len(sys.argv) != 6:
        raise SystemExit(__doc__)
    plugin_format, harness, render, democlip, bundle_dir = sys.argv[1:]

    if shutil.which("ardour7-lua") is None:
        print("SKIPPED: ardour7-lua is not installed (apt-get install ardour)")
        return SKIP
    if not os.path.exists(os.path.join(harness, "run_plugin.sh")):
        print(f"SKIPPED: the Ardour harness is not at {harness}")
        return SKIP

    if plugin_format == "VST3":
        plugin_args = ["--type", "VST3", "--vst3-dir", bundle_dir, "Zintra"]
    else:
        plugin_args = ["--type", "LV2", "--lv2-dir", bundle_dir, LV2_URI]

    failures = []
    with tempfile.TemporaryDirectory() as work:
        clips = {}
        for target in ("kick", "snare"):
            path = os.path.join(work, f"{target}-clip.wav")
            subprocess.run([democlip, "--out", path, "--target", target], check=True, capture_output=True)
            clips[target] = read_wav(path)[0]
        silence = np.zeros(LEADING_SILENCE)
        tracks = {
            "mono": [np.concatenate([silence, clips["kick"]])],
            "stereo": [np.concatenate([silence, clips["kick"]]), np.concatenate([silence, clips["snare"]])],
        }

        for track, channels in tracks.items():
            wav = os.path.join(work, f"{track}.wav")
            write_wav(wav, channels)
            for mode, settings in (("LIVE", ["Live=1"]), ("full precision", [])):
                what = f"{plugin_format}, {track} track, {mode}"
                reference_path = os.path.join(work, f"{track}-{mode[:4]}-render.wav")
                subprocess.run([render, "--in", wav, "--out", reference_path,
                                *(["--set", "live=1"] if settings else [])], check=True, capture_output=True)
                out = os.path.join(work, f"{track}-{mode[:4]}-ardour.wav")
                events = run_in_ardour(harness, plugin_args, wav, out, settings, work)

                reference, exported = read_wav(reference_path), read_wav(out)
                silent = [e for e in events if e.get("event") == "warning"]
                compared_from = LEADING_SILENCE + RATE
                figures = []
                for c in range(len(channels)):
                    r, o = reference[c], exported[c]
                    figures.append((lag(r, o), residual_db(r[compared_from:], o[compared_from:]),
                                    20 * np.log10(max(np.max(np.abs(o)), 1e-30))))
                print(what + ": " + "; ".join(f"channel {c}: lag {l}, residual {d:.1f} dB, peak {p:.1f} dBFS"
                                              for c, (l, d, p) in enumerate(figures)))
                if silent:
                    failures.append(f"{what}: {silent}")
                for c, (l, d, _) in enumerate(figures):
                    if l != 0 or not d < -60.0:
                        failures.append(f"{what}, channel {c}: lag {l}, residual {d:.1f} dB")

    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
