#!/usr/bin/python3
"""An Ardour session whose Zintra LV2 state string was edited to "-1.AAAA"
(Ardour keeps it in the session folder, plugins/ID/stateN/state.ttl): Debian's
Ardour 7 must still open the session, and the plug-in must be at its defaults
or at the last good state the session held. The framework's own restore
sized a memory block from that text, and Ardour refused the whole session
("Unexpected exception during session setup: std::bad_alloc").

    ardour_state_string_test.py HARNESS BUNDLE_DIR

HARNESS is the folder of run_plugin.sh and run_plugin.lua; BUNDLE_DIR the
folder that holds the built Zintra.lv2, the only one Ardour is shown. Exits 77
(skipped) and says why when Ardour or the harness is not installed.
"""

import array
import os
import re
import shutil
import subprocess
import sys
import tempfile
import wave
import xml.etree.ElementTree as ET

SKIP = 77
LV2_URI = "https://tervalisco.com/plugins/zintra"
HOSTILE = "-1.AAAA"
# The framework's own encoding of a chunk ("SIZE.TEXT", six bits a character
# from this table, lowest bits first), which is not RFC 4648's base64.
TABLE = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
STATE_STRING = re.compile(r'(<' + re.escape(LV2_URI) + r':StateString>\s*)"([^"]*)"')
DEFAULT_DEBLEED, LAST_GOOD_DEBLEED = 50.0, 80.0


def write_noise(path, seconds=0.5, rate=48000):
    samples = array.array("h", ((i * 7919) % 16384 - 8192 for i in range(int(seconds * rate))))
    with wave.open(path, "wb") as f:
        f.setnchannels(1)
        f.setsampwidth(2)
        f.setframerate(rate)
        f.writeframes(samples.tobytes())


def state_file(session_dir, snapshot):
    """The state.ttl the snapshot's Zintra instance refers to."""
    root = ET.parse(os.path.join(session_dir, snapshot + ".ardour")).getroot()
    for processor in root.iter("Processor"):
        lv2 = processor.find("lv2")
        if processor.get("unique-id") == LV2_URI and lv2 is not None:
            return os.path.join(session_dir, "plugins", processor.get("id"), lv2.get("state-dir"), "state.ttl")
    raise AssertionError(f"no Zintra LV2 instance in {snapshot}.ardour")


def decode(text):
    size_text, _, encoded = text.partition(".")
    size = int(size_text)
    chunk = bytearray(size)
    for i, character in enumerate(encoded):
        value = TABLE.index(character)
        for bit in range(6):
            at = i * 6 + bit
            if at < size * 8 and value >> bit & 1:
                chunk[at // 8] |= 1 << (at % 8)
    return bytes(chunk)


def parameter_values(ttl_path):
    """Every parameter's value in the chunk the state string holds."""
    with open(ttl_path, encoding="utf-8") as f:
        match = STATE_STRING.search(f.read())
    if match is None:
        raise AssertionError(f"no state string in {ttl_path}")
    chunk = decode(match.group(2))
    if chunk[:4] != b"VC2!":
        raise AssertionError(f"{ttl_path}: the state string holds no chunk")
    length = int.from_bytes(chunk[4:8], "little")
    root = ET.fromstring(chunk[8:8 + length].decode("utf-8"))
    return {p.get("id"): float(p.get("value")) for p in root.iter("PARAM")}


def ardour_env(work, bundle_dir):
    return dict(os.environ, HOME=tempfile.mkdtemp(dir=work),
                # Only the built bundle, ahead of the system's plug-ins.
                LV2_PATH=os.path.abspath(bundle_dir) + ":/usr/lib/x86_64-linux-gnu/lv2:/usr/lib/lv2")


def run_in_ardour(command, env):
    # Ardour 7.3 itself aborts now and then mid-session; one more try.
    for attempt in range(2):
        result = subprocess.run(command, env=env, capture_output=True, text=True, timeout=600)
        if result.returncode == 0:
            return result
    raise AssertionError(f"Ardour run failed ({result.returncode}):\n{result.stdout[-3000:]}\n{result.stderr[-2000:]}")


def main():
    if len(sys.argv) != 3:
        raise SystemExit(__doc__)
    harness, bundle_dir = sys.argv[1:]

    if shutil.which("ardour7-lua") is None:
        print("SKIPPED: ardour7-lua is not installed (apt-get install ardour)")
        return SKIP
    for script in ("run_plugin.sh", "run_plugin.lua"):
        if not os.path.exists(os.path.join(harness, script)):
            print(f"SKIPPED: the Ardour harness ({script}) is not at {harness}")
            return SKIP

    with tempfile.TemporaryDirectory() as work:
        wav, out, run = (os.path.join(work, name) for name in ("in.wav", "out.wav", "run"))
        write_noise(wav)
        env = ardour_env(work, bundle_dir)
        run_in_ardour(["bash", os.path.join(harness, "run_plugin.sh"), "--allow-crash-on-close", "--keep",
                       "--workdir", run, "--type", "LV2", "--lv2-dir", bundle_dir, LV2_URI, wav, out,
                       f"debleed={LAST_GOOD_DEBLEED:g}"], env)

        session = os.path.join(run, "rp")
        ttl = state_file(session, "rp")
        saved = parameter_values(ttl)
        if saved.get("debleed") != LAST_GOOD_DEBLEED:
            raise AssertionError(f"the session's last good state holds De-Bleed {saved.get('debleed')}")
        with open(ttl, encoding="utf-8") as f:
            text = f.read()
        with open(ttl, "w", encoding="utf-8") as f:
            f.write(STATE_STRING.sub(lambda m: m.group(1) + '"' + HOSTILE + '"', text, count=1))
        print(f"edited {os.path.relpath(ttl, run)}: state string {HOSTILE}")

        # The harness's verify phase opens the session in a fresh Ardour and
        # saves it as the snapshot "reloaded", with the plug-in's state.
        verify_env = dict(env, XDG_CONFIG_HOME=os.path.join(run, "config"), XDG_CACHE_HOME=os.path.join(run, "cache"),
                          RP_SESSION_DIR=session, RP_SESSION_NAME="rp", RP_TRACK_NAME="Plugin Test")
        result = subprocess.run(["ardour7-lua", os.path.join(harness, "run_plugin.lua"), "verify"], env=verify_env,
                                capture_output=True, text=True, timeout=600)
        events = [line for line in result.stdout.splitlines() if line.startswith("RP ")]
        opened = any('"event":"saved_snapshot"' in e for e in events)
        if not opened:
            log = [line for line in (result.stdout + result.stderr).splitlines() if not line.startswith("RP ")]
            print("FAILED: Ardour did not open the edited session:\n" + "\n".join(events + log[-15:]))
            return 1

        reloaded = parameter_values(state_file(session, "reloaded"))
        debleed = reloaded.get("debleed")
        print(f"Ardour opened the session; the plug-in's De-Bleed is {debleed:g} "
              f"(default {DEFAULT_DEBLEED:g}, last good {LAST_GOOD_DEBLEED:g})")
        if debleed not in (DEFAULT_DEBLEED, LAST_GOOD_DEBLEED) or len(reloaded) != len(saved):
            print(f"FAILED: the plug-in's state after the reload: {reloaded}")
            return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
