"""Command lines read the way standard Unix tools read them: --help prints the
usage on stdout and exits 0; a usage error prints one line on stderr, saying
what was wrong, and exits 2."""

import argparse


class ArgumentParser(argparse.ArgumentParser):
    def __init__(self, *args, **kwargs):
        kwargs.setdefault("formatter_class", argparse.RawDescriptionHelpFormatter)
        super().__init__(*args, **kwargs)

    def error(self, message):
        # argparse would print the whole usage first, which spreads one
        # complaint over several lines.
        self.exit(2, "%s: %s (see --help)\n" % (self.prog, message))
