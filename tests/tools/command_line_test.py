"""Every command-line tool answers --help with its usage on stdout and exit
status 0, and a wrong command line with one line on stderr that says what was
wrong, ending "(see --help)", and exit status 2. The built tools also refuse
input they cannot trust (a file cut short, one whose header or a chunk claims
more than the file holds, an unreadable one, a missing or empty clips folder)
with one line on stderr and exit status 1; neither kind of refusal leaves an
output file. Every tool that takes a path treats names with accents, CJK
characters, spaces or a leading "-" as it treats an ASCII name. The demo clip
and the quick start's render of it peak below full scale.

    command_line_test.py TOOL...    the built C++ tools, by path
"""

import array
import math
import os
import resource
import shlex
import signal
import struct
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Each tool with wrong command lines and a piece of what its complaint must say
# (run beside a readable a.wav).
BUILT_TOOLS = {
    "zintra-render": [
        (["--bogus"], "unknown option --bogus"),
        (["stray"], "unexpected argument stray"),
        (["--out", "x.wav", "--in"], "missing value after --in"),
        (["--in", "--out", "x.wav"], "missing value after --in"),
        (["--in", "a.wav", "--out", "b.wav", "--block", "many"], "--block"),
        (["--in", "a.wav", "--out", "b.wav", "--source", "7"], "unknown drum source 7"),
        (["--in", "a.wav", "--out", "b.wav", "--set", "debleed"], "id=value"),
        (["--in", "a.wav", "--out", "b.wav", "--set", "debleed=lots"], "id=value"),
        # A value the parameter cannot take is refused, not clamped or rounded.
        (["--in", "a.wav", "--out", "b.wav", "--set", "debleed=500"], "debleed=500 is outside 0..100"),
        (["--in", "a.wav", "--out", "b.wav", "--set", "threshold=-200"], "threshold=-200 is outside -80..0"),
        (["--in", "a.wav", "--out", "b.wav", "--set", "live=0.5"], "live=0.5: a switch takes 0 or 1"),
        (["--in", "a.wav", "--out", "b.wav", "--set", "foo=1"], "unknown parameter ID foo"),
        # Decimal, as --help says: not hexadecimal.
        (["--in", "a.wav", "--out", "b.wav", "--set", "debleed=0x10"], "with a decimal number, not debleed=0x10"),
        (["--in", "a.wav", "--out", "b.wav", "--set", "debleed=nan"], "with a decimal number, not debleed=nan"),
        # Bytes that are not UTF-8 (Latin-1 "é") name no file the tool could open faithfully.
        (["--in", "caf\udce9.wav", "--out", "b.wav"], "not UTF-8 text: caf\\xe9.wav"),
        # The system opens no file by a name ending in "/"; nor does the tool write one without it.
        (["--in", "a.wav", "--out", "b.wav/"], "--out: b.wav/ names a folder, not a file"),
        ([], "--in and --out are required"),
    ],
    "zintra-democlip": [
        (["--bogus"], "unknown option --bogus"),
        (["--out", "x.wav", "--target", "tom"], "--target"),
        (["--out", "x.wav", "--rate", "100"], "--rate"),
        # A WAV header holds whole hertz.
        (["--out", "x.wav", "--rate", "44100.5"], "--rate: not a whole number: 44100.5"),
        (["--out", "x.wav", "--bleed-db", "-0x10"], "--bleed-db: not a decimal number: -0x10"),
        (["--out", "d\udcc3mo.wav"], "not UTF-8 text: d\\xc3mo.wav"),
        ([], "--out is required"),
    ],
    "zintra-bleedfigures": [
        (["--bogus"], "unknown option --bogus"),
        (["--demo", "hat"], "--demo"),
        (["--clips", "dir", "--source", "9"], "--source"),
        (["--demo", "snare", "--debleed", "150"], "--debleed"),
        (["--demo", "snare", "--set", "foo=1"], "unknown parameter ID foo"),
        (["--demo", "snare", "--set", "ghost=0.5"], "ghost=0.5: a switch takes 0 or 1"),
        (["--demo", "snare", "--set", "outputgain=20"], "outputgain=20 is outside -60..12"),
        # An overlong "/" that a lax decoder would read as a path separator.
        (["--clips", "..\udcc0\udcafetc", "--source", "1"], "not UTF-8 text: ..\\xc0\\xafetc"),
        ([], "--demo"),
    ],
    "zintra-evalrender": [
        (["--bogus"], "unknown option --bogus"),
        (["--clips", "a", "--out", "b", "--modes", "fast"], "unknown mode fast"),
        (["--clips", "a", "--out", "b", "--debleed", "0,half"], "--debleed"),
        (["--clips", "a", "--out", "b", "--block", "0"], "--block"),
        (["--clips", "a", "--out", "b", "--modes", ""], "--modes: expected modes"),
        (["--clips", "a", "--out", "b", "--debleed", "0x32"], "--debleed: not a decimal number: 0x32"),
        (["--clips", "\udced\udca0\udc80", "--out", "b"], "not UTF-8 text: \\xed\\xa0\\x80"),
        ([], "--clips and --out are required"),
    ],
}


def float_wav(frames, channels=1, rate=48000, promised=None):
    """A 32-bit float WAV holding `frames` frames of a quiet tone, whose
    header promises `promised` frames (by default the ones it holds)."""
    promised = frames if promised is None else promised
    samples = array.array("f", (0.25 * math.sin(0.05 * (i // channels)) for i in range(frames * channels)))
    data = samples.tobytes()
    fmt = struct.pack("<HHIIHH", 3, channels, rate, rate * channels * 4, channels * 4, 32)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt \
        + b"data" + struct.pack("<I", promised * channels * 4) + data
    return b"RIFF" + struct.pack("<I", len(body)) + body


def read_float_wav(path):
    """(rate, channels, samples) of a 32-bit float WAV as the tools write it."""
    with open(path, "rb") as f:
        raw = f.read()
    assert raw[:4] == b"RIFF" and raw[8:12] == b"WAVE", path
    position, rate, channels, data = 12, None, None, None
    while position + 8 <= len(raw):
        kind, size = raw[position:position + 4], struct.unpack("<I", raw[position + 4:position + 8])[0]
        chunk = raw[position + 8:position + 8 + size]
        if kind == b"fmt ":
            tag, channels, rate = struct.unpack("<HHI", chunk[:8])
            bits = struct.unpack("<H", chunk[14:16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack("<H", chunk[24:26])[0]
            assert (tag, bits) == (3, 32), "%s: not 32-bit float" % path
        elif kind == b"data":
            data = array.array("f", chunk)
        position += 8 + size + (size & 1)
    return rate, channels, data


def peak_dbfs(samples):
    return 20 * math.log10(max(abs(x) for x in samples))


def riff_chunk(kind, body, claimed=None):
    """A RIFF chunk holding `body`, whose header claims `claimed` bytes."""
    return kind + struct.pack("<I", len(body) if claimed is None else claimed) + body + b"\0" * (len(body) & 1)


def lying_wav(kind, claimed, before_data=True):
    """A 2400-sample float WAV of about 10 KB with a `kind` chunk (a LIST
    starts with its INFO list) whose header claims `claimed` bytes."""
    good = float_wav(2400)
    fmt_end = 12 + 8 + 16
    body = b"INFO" + riff_chunk(b"INAM", b"drum") if kind == b"LIST" else bytes(602)
    lie = riff_chunk(kind, body, claimed)
    chunks = good[12:fmt_end] + lie + good[fmt_end:] if before_data else good[12:] + lie
    return b"RIFF" + struct.pack("<I", len(chunks) + 4) + b"WAVE" + chunks


def lying_aiff():
    """A 16-bit AIFF of 4800 samples whose COMM chunk promises 2^31 - 1 and
    whose SSND chunk claims 0xfffffff0 bytes."""
    rate = struct.pack(">HQ", 16383 + 15, 48000 << 48)  # 80-bit extended 48000
    comm = b"COMM" + struct.pack(">Ihih", 18, 1, 0x7fffffff, 16) + rate
    ssnd = b"SSND" + struct.pack(">III", 0xfffffff0, 0, 0) + bytes(9600)
    return b"FORM" + struct.pack(">I", 4 + len(comm) + len(ssnd)) + b"AIFF" + comm + ssnd


# 12 s promised, 4000 bytes there: a file cut short in a copy or a download.
CUT_SHORT = float_wav(576000)[:4000]
# Headers that lie about sizes: the framework's reader allocated what they
# claim (gigabytes) before refusing them, or read on past the lie.
DATA_LIE = float_wav(2400, promised=0xfffffff0 // 4)
LYING = [
    (DATA_LIE, "ends before the 1073741820 samples its header promises"),
    (lying_wav(b"bext", 0x7ffffff0), 'has a "bext" chunk that claims 2147483632 bytes, more than the'),
    (lying_wav(b"LIST", 0x7ffffff0), 'has a "LIST" chunk that claims 2147483632 bytes, more than the'),
    (lying_wav(b"LIST", 0x7ffffff0, before_data=False), 'has a "LIST" chunk that claims 2147483632 bytes'),
    (lying_aiff(), "ends before the 2147483647 samples its header promises"),
]
# Input the tools must refuse: files to lay out in the scratch folder (bytes,
# or None for an empty folder), the command line, a piece of the one line on
# stderr, and the outputs that must not appear. Each ends with status 1.
GOOD = float_wav(4800)
INPUT_ERRORS = {
    "zintra-render": [
        ({"in.wav": CUT_SHORT}, ["--in", "in.wav", "--out", "out.wav"],
         "ends before the 576000 samples its header promises", ["out.wav"]),
        ({"in.wav": GOOD, "sc.wav": CUT_SHORT}, ["--in", "in.wav", "--sidechain", "sc.wav", "--out", "out.wav"],
         "sc.wav ends before", ["out.wav"]),
        ({"in.wav": float_wav(0)}, ["--in", "in.wav", "--out", "out.wav"], "in.wav holds no samples", ["out.wav"]),
        ({"in.wav": b"not a sound file"}, ["--in", "in.wav", "--out", "out.wav"], "not a WAV or AIFF file",
         ["out.wav"]),
        ({"in.wav": float_wav(4800, rate=4000)}, ["--in", "in.wav", "--out", "out.wav"],
         "has a sample rate of 4000 Hz, outside 8000..1000000", ["out.wav"]),
        ({"in.wav": float_wav(4800, channels=4)}, ["--in", "in.wav", "--out", "out.wav"],
         "the input has 4 channels; it must be mono or stereo", ["out.wav"]),
        ({"in.wav": GOOD, "sc.wav": float_wav(4800, channels=4)},
         ["--in", "in.wav", "--sidechain", "sc.wav", "--out", "out.wav"],
         "the sidechain has 4 channels; it must be mono or stereo", ["out.wav"]),
    ] + [({"in.wav": lie}, ["--in", "in.wav", "--out", "out.wav"], "in.wav " + what, ["out.wav"])
         for lie, what in LYING] + [
        ({"in.wav": GOOD, "sc.wav": lie}, ["--in", "in.wav", "--sidechain", "sc.wav", "--out", "out.wav"],
         "sc.wav " + what, ["out.wav"]) for lie, what in LYING],
    "zintra-democlip": [
        # The track alone would be scored against whatever stems lie there.
        ({}, ["--out", "track.wav", "--stems", "missing/demo"], "cannot write", ["track.wav"]),
    ],
    "zintra-evalrender": [
        ({}, ["--clips", "clips", "--out", "renders"], "no clips folder", ["renders"]),
        ({"clips": None}, ["--clips", "clips", "--out", "renders"], "no manifest.txt", ["renders"]),
        ({"clips/manifest.txt": b"\n"}, ["--clips", "clips", "--out", "renders"], "lists no clips", ["renders"]),
        ({"clips/manifest.txt": b"a kick\n", "clips/a-target.wav": GOOD, "clips/a-bleed.wav": GOOD},
         ["--clips", "clips", "--out", "renders"], "line 1: expected NAME SOURCE", ["renders"]),
        ({"clips/manifest.txt": b"a 1\n", "clips/a-target.wav": CUT_SHORT, "clips/a-bleed.wav": GOOD},
         ["--clips", "clips", "--out", "renders"], "a-target.wav ends before", ["renders"]),
        # A clip's renders are named after it inside the output folder, never outside.
        ({"clips/manifest.txt": b"../a 1\n", "a-target.wav": GOOD, "a-bleed.wav": GOOD},
         ["--clips", "clips", "--out", "renders"], "line 1: expected NAME SOURCE", ["renders"]),
        ({"clips/manifest.txt": b"caf\xe9 1\n"}, ["--clips", "clips", "--out", "renders"],
         "clips/manifest.txt is not UTF-8 text", ["renders"]),
    ] + [({"clips/manifest.txt": b"a 1\n", "clips/a-target.wav": GOOD, "clips/a-bleed.wav": lie},
          ["--clips", "clips", "--out", "renders"], "clips/a-bleed.wav " + what, ["renders"]) for lie, what in LYING],
    "zintra-bleedfigures": [
        ({}, ["--clips", "clips", "--source", "1"], "no clips folder", []),
        ({"clips": None}, ["--clips", "clips", "--source", "1"], "no NAME-target.wav clips", []),
        ({"clips/a-target.wav": GOOD, "clips/a-bleed.wav": CUT_SHORT, "clips/a-hits.txt": b"100\n"},
         ["--clips", "clips", "--source", "1"], "a-bleed.wav ends before", []),
        ({"clips/a-target.wav": GOOD, "clips/a-bleed.wav": GOOD},
         ["--clips", "clips", "--source", "1"], "a-hits.txt", []),
        ({"clips/a-target.wav": GOOD, "clips/a-bleed.wav": GOOD, "clips/a-hits.txt": b"100\nlater\n"},
         ["--clips", "clips", "--source", "1"], "line 2", []),
        ({"clips/caf\udce9-target.wav": GOOD}, ["--clips", "clips", "--source", "1"],
         "a file name in clips is not UTF-8 text: caf\\xe9-target.wav", []),
    ] + [({"clips/a-target.wav": lie, "clips/a-bleed.wav": GOOD, "clips/a-hits.txt": b"100\n"},
          ["--clips", "clips", "--source", "1"], "clips/a-target.wav " + what, []) for lie, what in LYING],
}

SCRIPTS = [
    # Scripts that take no options, which must answer before installing or
    # building anything.
    "tools/build.sh",
    "tools/install-build-deps.sh",
    "tools/render-demo.sh",
    "tools/screenshot-editor.sh",
    "tools/test.sh",
    "tools/train/install-deps.sh",
    "tools/train/smoke.sh",
    "tools/eval/install-deps.sh",
    "tools/eval/ci_check.py",
    "tools/eval/ci_check.sh",
    "tools/eval/eval.py",
    "tools/eval/results.sh",
    "tools/fuzz.sh",
    "tools/sanitize.sh",
    "tools/eval/update_readme.py",
    "tools/render/validation_clips.py",
    "tools/train/drum_sources.py",
    "tools/train/evaluate.py",
    "tools/train/export.py",
    "tools/train/run_tests.py",
    "tools/train/train.py",
]

built = {}
# The same for the scripts that read clips folders.
SCRIPT_INPUT_ERRORS = {
    "tools/eval/eval.py": [
        ({}, ["--stems", "stems", "--out", "out"], "no clips folder stems", ["out"]),
        ({"stems": None}, ["--stems", "stems", "--out", "out"], "no NAME-target.wav clips in stems", ["out"]),
        ({"stems/kick-a-target.wav": CUT_SHORT, "stems/kick-a-bleed.wav": CUT_SHORT}, ["--stems", "stems", "--out", "out"],
         "kick-a-target.wav ends before the 576000 samples its header promises", ["out"]),
        ({"stems/kick-a-target.wav": GOOD, "stems/kick-a-bleed.wav": GOOD, "stems/kick-a-hits.txt": b"10 0.5\nsoon\n"},
         ["--stems", "stems", "--out", "out"], "kick-a-hits.txt line 2", ["out"]),
        ({"stems/kick-caf\udce9-target.wav": GOOD}, ["--stems", "stems", "--out", "out"],
         "kick-caf\\xe9-target.wav: a clip's name and folder must be UTF-8 text", ["out"]),
    ] + [({"stems/kick-a-target.wav": GOOD, "stems/kick-a-bleed.wav": lie}, ["--stems", "stems", "--out", "out"],
          "stems/kick-a-bleed.wav " + what, ["out"]) for lie, what in LYING],
}


# Names a user has, each a path as typed (its folders are made first): accents,
# CJK characters in a folder and a file, spaces, and a leading "-" given as
# ./-x so that it is not taken for an option.
NAMES = ["café", "ünï cödé 鼓/スネア", "two  spaces", "./-x"]


def path_cases(name, build):
    """For the name: (tool, command line, files to lay out, what stdout must
    say, the outputs that must appear) for a run that works, then (tool,
    command line, a piece of the one line on stderr) for one refused with
    exit status 1. The name is used as typed throughout."""
    base = os.path.basename(name)
    clip = {name + "/" + base + "-target.wav": GOOD, name + "/" + base + "-bleed.wav": GOOD}
    works = [
        ("zintra-render", ["--in", name + ".wav", "--sidechain", name + "-sc.wav", "--out", name + "-out.wav"],
         {name + ".wav": GOOD, name + "-sc.wav": GOOD}, "to %s-out.wav" % name, [name + "-out.wav"]),
        ("zintra-democlip", ["--out", name + ".wav", "--stems", name, "--rate", "8000"], {},
         "wrote %s.wav" % name, [name + ".wav", name + "-target.wav", name + "-bleed.wav"]),
        ("zintra-bleedfigures", ["--clips", name, "--source", "1"],
         dict(clip, **{name + "/" + base + "-hits.txt": b"100\n"}), name + " (1 clips)", []),
        ("zintra-evalrender", ["--clips", name, "--out", name + " renders", "--modes", "live", "--debleed", "0"],
         dict(clip, **{name + "/manifest.txt": ("%s 1\n" % base).encode()}), "%s rendered" % base,
         [name + " renders/" + base + "-chain-live-0.wav"]),
        # A clip's name with spaces at its end: eval.py hands it on behind a tab.
        ("tools/eval/eval.py", ["--stems", name, "--out", name + " out", "--build", build, "--debleed", "50"],
         {name + "/kick " + base + " -target.wav": GOOD, name + "/kick " + base + " -bleed.wav": GOOD},
         "**kick** (1 clips)", [name + " out/renders/kick " + base + " -chain-full-50.wav"]),
    ]
    refused = [
        ("zintra-render", ["--in", name + ".wav", "--out", name + "-out.wav"], "cannot open %s.wav" % name),
        ("zintra-democlip", ["--out", name + "/none/x.wav"], "cannot write %s/none/x.wav" % name),
        ("zintra-bleedfigures", ["--clips", name, "--source", "1"], "no clips folder " + name),
        ("zintra-evalrender", ["--clips", name, "--out", "renders"], "no clips folder " + name),
        ("tools/eval/eval.py", ["--stems", name, "--out", "out"], "no clips folder " + name),
    ]
    return works, refused


def lay_out(scratch, files):
    for name, content in files.items():
        path = os.path.join(scratch, name)
        os.makedirs(path if content is None else os.path.dirname(path), exist_ok=True)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)


def sanitizer_environment(build):
    """The environment in which Python can load the build's stage library:
    a library built with AddressSanitizer loads only after its runtime,
    which must then come first, and Python's own allocations are no leaks of
    ours. The caller's environment for a normal build."""
    library = os.path.join(build, "tools", "stage", "libzintra_stage.so")
    linked = subprocess.run(["ldd", library], capture_output=True, text=True).stdout
    runtimes = [line.split("=>")[1].split()[0] for line in linked.splitlines()
                if "=>" in line and line.split()[0].startswith("libasan.so")]
    if not runtimes:
        return None
    options = os.environ.get("ASAN_OPTIONS", "")
    return dict(os.environ, LD_PRELOAD=runtimes[0], ASAN_OPTIONS=(options + ":" if options else "") + "detect_leaks=0")


def run(command, args, files={}):
    """The result and what the run added to its scratch folder. In a scratch
    folder: a tool that took a wrong command line for a right one must not
    leave its output in the source tree."""
    with tempfile.TemporaryDirectory() as scratch:
        lay_out(scratch, files)
        before = set(os.listdir(scratch))
        result = subprocess.run([command] + args, capture_output=True, text=True, timeout=120, cwd=scratch)
        return result, sorted(set(os.listdir(scratch)) - before)


class CommandLine(unittest.TestCase):
    def check_help(self, command, name):
        result, _ = run(command, ["--help"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("usage: "), result.stdout)
        self.assertIn(name, result.stdout.splitlines()[0])
        self.assertEqual(result.stderr, "")

    def check_refusal(self, command, name, args, status, what, files={}, outputs=None):
        result, added = run(command, args, files)
        self.assertEqual(result.returncode, status, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith(name + ": "), lines[0])
        self.assertIn(what, lines[0])
        # None: nothing at all may appear; otherwise none of the outputs named.
        self.assertEqual([f for f in added if outputs is None or f in outputs], [], "output left behind")
        return lines[0]

    def check_usage_error(self, command, name, args, what):
        # With a readable a.wav, so that only the command line is wrong.
        line = self.check_refusal(command, name, args, 2, what, {"a.wav": GOOD})
        self.assertTrue(line.endswith(" (see --help)"), line)

    def test_every_built_tool_is_given(self):
        self.assertEqual(sorted(built), sorted(BUILT_TOOLS))

    def test_built_tools(self):
        for name, path in built.items():
            with self.subTest(name):
                self.check_help(path, name)
            for args, what in BUILT_TOOLS[name]:
                with self.subTest(name, args=args):
                    self.check_usage_error(path, name, args, what)

    def test_input_the_tools_refuse(self):
        self.assertEqual(sorted(INPUT_ERRORS), sorted(BUILT_TOOLS))
        for name, cases in INPUT_ERRORS.items():
            for files, args, what, outputs in cases:
                with self.subTest(name, args=args, files=sorted(files)):
                    line = self.check_refusal(built[name], name, args, 1, what, files, outputs)
                    self.assertNotIn("(see --help)", line)
        for script, cases in SCRIPT_INPUT_ERRORS.items():
            for files, args, what, outputs in cases:
                with self.subTest(script, args=args, files=sorted(files)):
                    path, name = os.path.join(ROOT, script), os.path.basename(script)
                    line = self.check_refusal(path, name, args, 1, what, files, outputs)
                    self.assertNotIn("(see --help)", line)

    def test_names_of_any_kind(self):
        build = os.path.dirname(os.path.dirname(os.path.dirname(built["zintra-evalrender"])))
        environment = sanitizer_environment(build)
        for name in NAMES:
            works, refused = path_cases(name, build)
            self.assertEqual(sorted(set(c[0] for c in works)), sorted(list(BUILT_TOOLS) + ["tools/eval/eval.py"]))
            for tool, args, files, says, outputs in works:
                with self.subTest(tool, name=name), tempfile.TemporaryDirectory() as scratch:
                    lay_out(scratch, files)
                    # The folders a typed name holds exist, so that outputs can go there.
                    os.makedirs(os.path.join(scratch, os.path.dirname(name)), exist_ok=True)
                    command = os.path.join(ROOT, tool) if tool.startswith("tools/") else built[tool]
                    result = subprocess.run([command] + args, capture_output=True, text=True, timeout=300,
                                            cwd=scratch, env=environment if tool.endswith(".py") else None)
                    self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                    self.assertIn(says, result.stdout)
                    for output in outputs:
                        rate, channels, samples = read_float_wav(os.path.join(scratch, output))
                        self.assertGreater(len(samples), 0, output)
            for tool, args, what in refused:
                with self.subTest(tool, name=name, refused=True):
                    command = os.path.join(ROOT, tool) if tool.startswith("tools/") else built[tool]
                    line = self.check_refusal(command, os.path.basename(tool), args, 1, what,
                                              {os.path.dirname(name) or ".": None})
                    self.assertNotIn("(see --help)", line)

    def test_a_write_cut_short_leaves_nothing(self):
        # As when a disk or quota fills part-way: no file may grow past the
        # limit, and a write past it fails (with SIGXFSZ ignored, as a shell
        # under `prlimit --fsize` leaves a tool to see the failed write).
        def limited(limit):
            def apply():
                signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
                resource.setrlimit(resource.RLIMIT_FSIZE, (limit, resource.RLIM_INFINITY))
            return apply

        writers = [("zintra-render", ["--in", "in.wav", "--out", "out.wav"], "out.wav"),
                   ("zintra-democlip", ["--out", "out.wav"], "out.wav")]
        for name, args, output in writers:
            with tempfile.TemporaryDirectory() as scratch:
                lay_out(scratch, {"in.wav": GOOD})
                subprocess.run([built[name]] + args, cwd=scratch, check=True, capture_output=True)
                length = os.path.getsize(os.path.join(scratch, output))
                os.remove(os.path.join(scratch, output))
                for room in [0, 100, length // 2, length - 1, length]:
                    with self.subTest(name, room=room, length=length):
                        result = subprocess.run([built[name]] + args, cwd=scratch, capture_output=True, text=True,
                                                preexec_fn=limited(room))
                        left = sorted(os.listdir(scratch))
                        if room == length:
                            self.assertEqual(result.returncode, 0, result.stderr)
                            self.assertEqual(os.path.getsize(os.path.join(scratch, output)), length)
                            os.remove(os.path.join(scratch, output))
                            continue
                        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                        self.assertEqual(result.stdout, "")
                        self.assertEqual(result.stderr, name + ": cannot write " + output + "\n")
                        self.assertEqual(left, ["in.wav"], "no output and no temporary file")

    def test_demo_clips_peak_below_full_scale(self):
        for target in ["snare", "kick"]:
            with self.subTest(target), tempfile.TemporaryDirectory() as scratch:
                subprocess.run([built["zintra-democlip"], "--out", "track.wav", "--target", target,
                                "--rate", "44100", "--stems", "demo"], cwd=scratch, check=True, capture_output=True)
                rate, channels, track = read_float_wav(os.path.join(scratch, "track.wav"))
                self.assertEqual((rate, channels), (44100, 1))
                self.assertLess(peak_dbfs(track), 0.0, "%s demo" % target)
                # The stems still add up to the track, so renders can be scored against them.
                _, _, stem = read_float_wav(os.path.join(scratch, "demo-target.wav"))
                _, _, bleed = read_float_wav(os.path.join(scratch, "demo-bleed.wav"))
                self.assertEqual(len(stem), len(track))
                self.assertLess(max(abs(t - a - b) for t, a, b in zip(track, stem, bleed)), 1e-6)

    def test_quick_start_peaks_below_full_scale(self):
        # The quick start's own steps, each built tool taken from this build,
        # in a scratch folder instead of the source tree.
        with open(os.path.join(ROOT, "tools", "render-demo.sh")) as f:
            steps = [shlex.split(line) for line in f if line.startswith("build/tools/render/")]
        self.assertEqual(sorted(os.path.basename(s[0]) for s in steps), ["zintra-democlip", "zintra-render"])
        with tempfile.TemporaryDirectory() as scratch:
            os.mkdir(os.path.join(scratch, "out"))
            for step in steps:
                subprocess.run([built[os.path.basename(step[0])]] + step[1:], cwd=scratch, check=True,
                               capture_output=True, timeout=300)
            for name in ["demo-snare.wav", "demo-snare-zintra.wav"]:
                _, _, samples = read_float_wav(os.path.join(scratch, "out", name))
                print("%s peaks at %.2f dBFS" % (name, peak_dbfs(samples)))
                self.assertLess(peak_dbfs(samples), 0.0, name)

    def test_scripts(self):
        for script in SCRIPTS:
            path, name = os.path.join(ROOT, script), os.path.basename(script)
            # A wrapper script answers in the name of the program it runs.
            answers_as = name.replace(".sh", ".py") if script == "tools/eval/ci_check.sh" else name
            with self.subTest(script):
                self.check_help(path, answers_as)
                self.check_usage_error(path, answers_as, ["--bogus"], "")
                if script.endswith(".py"):
                    self.check_usage_error(path, answers_as, ["caf\udce9"], "not UTF-8 text: caf\\xe9")


if __name__ == "__main__":
    for path in sys.argv[1:]:
        built[os.path.basename(path)] = os.path.abspath(path)
    unittest.main(argv=sys.argv[:1], verbosity=2)
