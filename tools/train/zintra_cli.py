"""Command lines read the way standard Unix tools read them: --help prints the
usage on stdout and exits 0; a usage error prints one line on stderr, saying
what was wrong, and exits 2."""

import argparse
import os
import sys


def is_utf8(text):
    """Whether a name read from the system (an argument, a listed file) was
    UTF-8: Python keeps the bytes of one that is not as lone surrogates, which
    no file can be written or opened by through most libraries."""
    try:
        text.encode("utf-8")
        return True
    except UnicodeEncodeError:
        return False


def shown(text):
    """The name as given, bytes that are not UTF-8 written as \\xNN."""
    return os.fsencode(text).decode("utf-8", "backslashreplace")


class ArgumentParser(argparse.ArgumentParser):
    def __init__(self, *args, **kwargs):
        kwargs.setdefault("formatter_class", argparse.RawDescriptionHelpFormatter)
        super().__init__(*args, **kwargs)

    def parse_known_args(self, args=None, namespace=None):
        # The same rule as the C++ tools: an argument that is not UTF-8 text is
        # a usage error, not a name to pass on half-decoded.
        args = sys.argv[1:] if args is None else list(args)
        for arg in args:
            if isinstance(arg, str) and not is_utf8(arg):
                self.error("not UTF-8 text: " + shown(arg))
        return super().parse_known_args(args, namespace)

    def error(self, message):
        # argparse would print the whole usage first, which spreads one
        # complaint over several lines.
        self.exit(2, "%s: %s (see --help)\n" % (self.prog, message))
