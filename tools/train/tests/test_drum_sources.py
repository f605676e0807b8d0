"""Reading the drum-source table: what the C++ preprocessor would accept, the
reader takes the same way, and a row the C++ build refuses it refuses too.
(tests/tools/drum_sources_test.py holds the real table against the build.)"""

import unittest

import drum_sources

FIXTURE = """
// ZINTRA_DRUM_SOURCE ("commented", "X", 9, "X", "x", ZINTRA_MODELS ("x.bin"), 1.0f, 2.0f)
#define ZINTRA_DRUM_SOURCE(name, tabText, tabIcon, displayName, idSuffix, models, ...)
ZINTRA_PROFILE_COLUMN (lowHz)
ZINTRA_PROFILE_COLUMN (offsetDb)   // a comment after a column
ZINTRA_DRUM_SOURCE ("a", "A", 0, "A (one)", "a", ZINTRA_MODELS ("zintra_a.bin"), 35.0f, -2.0f)
ZINTRA_DRUM_SOURCE ("b",
                    "B, TOO", 1, "B", "b",
                    ZINTRA_MODELS ("zintra_b.bin", "zintra_b2.bin"),  // tried in turn
                    1.5e3f, 4)
"""


class Parse(unittest.TestCase):
    def test_rows_spread_over_lines_with_comments_between(self):
        columns, rows = drum_sources.parse(FIXTURE)
        self.assertEqual(columns, ["lowHz", "offsetDb"])
        self.assertEqual(rows, [
            ("a", "A", 0, "A (one)", "a", ("zintra_a.bin",), (35.0, -2.0)),
            ("b", "B, TOO", 1, "B", "b", ("zintra_b.bin", "zintra_b2.bin"), (1500.0, 4.0)),
        ])

    def test_a_row_short_of_a_number_is_refused(self):
        short = FIXTURE.replace("35.0f, -2.0f)", "35.0f)")
        with self.assertRaises(ValueError):
            drum_sources.parse(short)


if __name__ == "__main__":
    unittest.main()
