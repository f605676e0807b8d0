#!/usr/bin/python3
"""Copies docs/results/quality.md, folds.md and cpu.md into README.md,
between the markers <!-- results:NAME --> and <!-- /results:NAME -->."""

import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(ROOT, "tools", "train"))

import zintra_cli  # noqa: E402


def main():
    zintra_cli.ArgumentParser(description=__doc__).parse_args()
    readme_path = os.path.join(ROOT, "README.md")
    text = open(readme_path).read()
    for name in ("quality", "folds", "cpu"):
        path = os.path.join(ROOT, "docs", "results", name + ".md")
        if not os.path.exists(path):
            continue
        body = open(path).read().strip()
        pattern = re.compile(r"(<!-- results:%s -->\n)(?:.*?\n)?(<!-- /results:%s -->)" % (name, name), re.S)
        if not pattern.search(text):
            raise SystemExit("README.md has no <!-- results:%s --> section" % name)
        text = pattern.sub(lambda m: m.group(1) + body + "\n" + m.group(2), text)
    open(readme_path, "w").write(text)


if __name__ == "__main__":
    main()
