"""The Python tools and the plug-in read the same drum sources: what
tools/train/drum_sources.py makes of engine/DrumSources.def equals what the
compiler made of it, and what the C++ places built from it (model lookup,
parameter layout), as the dump program prints them.

    drum_sources_test.py DUMP_PROGRAM
"""

import json
import os
import struct
import subprocess
import sys
import unittest

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))

import drum_sources  # noqa: E402

dump_program = None


def as_float32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


class DrumSourcesAgree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        out = subprocess.run([dump_program], capture_output=True, text=True, check=True).stdout
        cls.cpp = json.loads(out)

    def test_columns(self):
        self.assertEqual(list(drum_sources.COLUMNS), self.cpp["columns"])

    def test_rows(self):
        cpp = self.cpp["sources"]
        self.assertEqual(len(drum_sources.SOURCES), len(cpp))
        for py, c in zip(drum_sources.SOURCES, cpp):
            with self.subTest(py.name):
                self.assertEqual(py.index, c["index"])
                for field in ("name", "tab_text", "tab_icon", "display_name", "id_suffix"):
                    self.assertEqual(getattr(py, field), c[field], field)
                self.assertEqual(list(py.models), c["models"])
                # The engine holds the numbers as 32-bit floats, and JSON
                # prints them to fewer digits than a double has.
                self.assertEqual([as_float32(x) for x in py.profile], [as_float32(x) for x in c["profile"]])

    def test_parameters(self):
        expected = []
        for s in drum_sources.SOURCES:
            expected.append({"id": "gatelow_" + s.id_suffix, "name": s.display_name + " Detector Low Cut",
                             "default": s.profile.detectorLowHz})
            expected.append({"id": "gatehigh_" + s.id_suffix, "name": s.display_name + " Detector High Cut",
                             "default": s.profile.detectorHighHz})
        self.assertEqual(self.cpp["cut_offs"], expected)

    def test_training_writes_the_blob_the_engine_tries_first(self):
        # train_all.sh and the resources' glob name blobs zintra_NAME.bin.
        for s in drum_sources.SOURCES:
            self.assertEqual(s.models[0], "zintra_%s.bin" % s.name)


if __name__ == "__main__":
    dump_program = sys.argv[1]
    unittest.main(argv=sys.argv[:1], verbosity=2)
