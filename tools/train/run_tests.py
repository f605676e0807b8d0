#!/usr/bin/python3
"""Runs the pipeline's tests and ends with the plain 'N passed, N failed' line.

    run_tests.py            unit tests
    run_tests.py --smoke    unit tests plus the smoke training run
"""

import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "tests"))

import zintra_cli  # noqa: E402


class CountingResult(unittest.TextTestResult):
    def __init__(self, *a, **k):
        super().__init__(*a, **k)
        self.passed = 0

    def addSuccess(self, test):
        super().addSuccess(test)
        self.passed += 1


def main():
    ap = zintra_cli.ArgumentParser(description=__doc__)
    ap.add_argument("--smoke", action="store_true", help="also run the smoke training run")
    if ap.parse_args().smoke:
        os.environ["ZINTRA_SMOKE"] = "1"
    suite = unittest.defaultTestLoader.discover(os.path.join(HERE, "tests"), top_level_dir=os.path.join(HERE, "tests"))
    runner = unittest.TextTestRunner(verbosity=2, resultclass=CountingResult, stream=sys.stdout)
    result = runner.run(suite)
    failed = len(result.failures) + len(result.errors) + len(result.unexpectedSuccesses)
    line = "%d passed, %d failed" % (result.passed, failed)
    if result.skipped:
        line += ", %d skipped" % len(result.skipped)
    print(line)
    return 0 if failed == 0 and result.passed > 0 else 1


if __name__ == "__main__":
    sys.exit(main())
