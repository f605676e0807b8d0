#!/usr/bin/python3
"""The drum sources, read from the table the plug-in compiles in
(engine/DrumSources.def), so the tools and the engine cannot disagree on the
order, the names or the per-drum constants.

    drum_sources.py [--json]   print the table as the Python side reads it

In Python:

    drum_sources.names()            ["kick", "snaretop", "snarebottom", "toms"]
    drum_sources.index("toms")      3, the source index the plug-in uses
    drum_sources.blob_name("kick")  "zintra_kick.bin", the blob training writes
    drum_sources.profile("kick").maskProtectBelowHz    300.0
"""

import ast
import collections
import json
import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
TABLE = os.path.join(os.path.dirname(os.path.dirname(HERE)), "engine", "DrumSources.def")

DrumSource = collections.namedtuple(
    "DrumSource", "index name tab_text tab_icon display_name id_suffix models profile")

_CALL = re.compile(r"\b(ZINTRA_PROFILE_COLUMN|ZINTRA_DRUM_SOURCE)\s*\(")


def _arguments(text, open_paren):
    """The text between the parenthesis at open_paren and its partner."""
    depth, i, in_string = 0, open_paren, False
    while i < len(text):
        c = text[i]
        if in_string:
            if c == "\\":
                i += 1
            elif c == '"':
                in_string = False
        elif c == '"':
            in_string = True
        elif c == "(":
            depth += 1
        elif c == ")":
            depth -= 1
            if depth == 0:
                return text[open_paren + 1:i], i + 1
        i += 1
    raise ValueError("DrumSources.def: unbalanced parentheses")


def _literal(arguments):
    """The macro arguments as a Python tuple: models become a tuple of names and
    C float literals plain numbers; anything else is refused."""
    text = re.sub(r"ZINTRA_MODELS\s*\(([^()]*)\)", r"(\1,)", arguments)
    text = re.sub(r"(?<![\w.])(\d+\.?\d*(?:[eE][-+]?\d+)?)[fF]\b", r"\1", text)
    return ast.literal_eval("(" + text + ",)")


def parse(text):
    """(column names, rows) of the text of a DrumSources.def."""
    # Comments and the preprocessor's lines say nothing about the rows.
    text = re.sub(r"//[^\n]*", "", text)
    text = re.sub(r"(?m)^\s*#.*$", "", text)
    columns, rows = [], []
    pos = 0
    while True:
        m = _CALL.search(text, pos)
        if not m:
            break
        arguments, pos = _arguments(text, m.end() - 1)
        if m.group(1) == "ZINTRA_PROFILE_COLUMN":
            columns.append(arguments.strip())
            continue
        name, tab_text, tab_icon, display_name, id_suffix, models, *numbers = _literal(arguments)
        if len(numbers) != len(columns):
            raise ValueError("DrumSources.def: %s has %d profile numbers for %d columns"
                             % (name, len(numbers), len(columns)))
        rows.append((name, tab_text, tab_icon, display_name, id_suffix, tuple(models),
                     tuple(float(x) for x in numbers)))
    return columns, rows


def _load():
    with open(TABLE, encoding="utf-8") as f:
        columns, rows = parse(f.read())
    profile_type = collections.namedtuple("Profile", columns)
    return tuple(columns), tuple(DrumSource(i, *row[:6], profile_type(*row[6]))
                                 for i, row in enumerate(rows))


COLUMNS, SOURCES = _load()
_BY_NAME = {s.name: s for s in SOURCES}


def names():
    """Machine names in source order, as the models and training runs use them."""
    return [s.name for s in SOURCES]


def source(name):
    return _BY_NAME[name]


def index(name):
    return _BY_NAME[name].index


def blob_name(name):
    """The model blob training writes for the source: the first name the
    plug-in tries."""
    return _BY_NAME[name].models[0]


def profile(name):
    """The source's profile row, its fields named as the C++ columns."""
    return _BY_NAME[name].profile


def as_json():
    return {"columns": list(COLUMNS),
            "sources": [dict(s._asdict(), models=list(s.models), profile=list(s.profile)) for s in SOURCES]}


if __name__ == "__main__":
    import zintra_cli
    ap = zintra_cli.ArgumentParser(description=__doc__)
    ap.add_argument("--json", action="store_true", help="print JSON instead of one line a source")
    if ap.parse_args().json:
        print(json.dumps(as_json(), indent=1))
    else:
        for s in SOURCES:
            print(s.index, s.name, " ".join("%s=%g" % kv for kv in s.profile._asdict().items()))
