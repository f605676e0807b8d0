"""Every command-line tool answers --help with its usage on stdout and exit
status 0, and a wrong command line with one line on stderr that says what was
wrong and exit status 2.

    command_line_test.py TOOL...    the built C++ tools, by path
"""

import os
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))

# Each tool with wrong command lines and a piece of what its complaint must say.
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
        ([], "--in and --out are required"),
    ],
    "zintra-democlip": [
        (["--bogus"], "unknown option --bogus"),
        (["--out", "x.wav", "--target", "tom"], "--target"),
        (["--out", "x.wav", "--rate", "100"], "--rate"),
        ([], "--out is required"),
    ],
    "zintra-bleedfigures": [
        (["--bogus"], "unknown option --bogus"),
        (["--demo", "hat"], "--demo"),
        (["--clips", "dir", "--source", "9"], "--source"),
        (["--demo", "snare", "--debleed", "150"], "--debleed"),
        ([], "--demo"),
    ],
    "zintra-evalrender": [
        (["--bogus"], "unknown option --bogus"),
        (["--clips", "a", "--out", "b", "--modes", "fast"], "unknown mode fast"),
        (["--clips", "a", "--out", "b", "--debleed", "0,half"], "--debleed"),
        (["--clips", "a", "--out", "b", "--block", "0"], "--block"),
        ([], "--clips and --out are required"),
    ],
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


def run(command, args):
    # In a scratch folder: a tool that took a wrong command line for a right
    # one must not leave its output in the source tree.
    with tempfile.TemporaryDirectory() as scratch:
        return subprocess.run([command] + args, capture_output=True, text=True, timeout=120, cwd=scratch)


class CommandLine(unittest.TestCase):
    def check_help(self, command, name):
        result = run(command, ["--help"])
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.startswith("usage: "), result.stdout)
        self.assertIn(name, result.stdout.splitlines()[0])
        self.assertEqual(result.stderr, "")

    def check_usage_error(self, command, name, args, what):
        result = run(command, args)
        self.assertEqual(result.returncode, 2, result.stdout + result.stderr)
        self.assertEqual(result.stdout, "")
        lines = result.stderr.splitlines()
        self.assertEqual(len(lines), 1, result.stderr)
        self.assertTrue(lines[0].startswith(name + ": "), lines[0])
        self.assertIn(what, lines[0])

    def test_every_built_tool_is_given(self):
        self.assertEqual(sorted(built), sorted(BUILT_TOOLS))

    def test_built_tools(self):
        for name, path in built.items():
            with self.subTest(name):
                self.check_help(path, name)
            for args, what in BUILT_TOOLS[name]:
                with self.subTest(name, args=args):
                    self.check_usage_error(path, name, args, what)

    def test_scripts(self):
        for script in SCRIPTS:
            path, name = os.path.join(ROOT, script), os.path.basename(script)
            # A wrapper script answers in the name of the program it runs.
            answers_as = name.replace(".sh", ".py") if script == "tools/eval/ci_check.sh" else name
            with self.subTest(script):
                self.check_help(path, answers_as)
                self.check_usage_error(path, answers_as, ["--bogus"], "")


if __name__ == "__main__":
    for path in sys.argv[1:]:
        built[os.path.basename(path)] = path
    unittest.main(argv=sys.argv[:1], verbosity=2)
