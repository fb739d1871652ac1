#!/usr/bin/env python3
"""A test double of `tavo-cli run --primers ... --each-record --tsv ...` for the
workflow's tests, so that sharding, merging, reruns and cluster submission are
tested without the real search. For the genome of --template it writes the rows
that the file named by FAKE_TAVO_ROWS gives for it (first column: the end of
the genome's path, e.g. a.fa or sub1/d.fa), under the TSV header. A genome file that cannot be opened, or whose
text starts with "FAIL:", fails the run with the rest of that text as its
message, as a corrupt file does. `tavo-cli gel ...` is handed to the real
tavo-cli that FAKE_TAVO_GEL names, so the workflow's gel is the real picture of
the fixture's products. Each invocation's arguments are appended as one JSON
line to FAKE_TAVO_CALLS when that is set."""

import json
import os
import subprocess
import sys

HEADER = ("pair\ttemplate\ttemplate_name\trecord_id\tstart\tend\tlength\tdirection"
          "\tpa\tiup\tidn\tupstream_site\tdownstream_site\n")


def option(args, name):
    for i, a in enumerate(args):
        if a == name:
            return args[i + 1]
        if a.startswith(name + "="):
            return a[len(name) + 1:]
    return None


def main(args):
    if os.environ.get("FAKE_TAVO_CALLS"):
        with open(os.environ["FAKE_TAVO_CALLS"], "a") as f:
            f.write(json.dumps(args) + "\n")
    if args[:1] == ["gel"]:
        real = os.environ.get("FAKE_TAVO_GEL")
        if not real:
            print("fake tavo-cli: gel needs FAKE_TAVO_GEL, the real tavo-cli", file=sys.stderr)
            return 2
        return subprocess.run([real, *args]).returncode
    if args[:1] != ["run"] or "--each-record" not in args or not option(args, "--primers"):
        print("fake tavo-cli: expected run --primers PANEL --each-record", file=sys.stderr)
        return 2
    genome, tsv = option(args, "--template"), option(args, "--tsv")
    try:
        with open(genome, "rb") as f:
            text = f.read(100000).decode("utf-8", "replace")
    except OSError as e:
        print(f"Cannot open template file {genome}: {e.strerror}", file=sys.stderr)
        return 1
    if text.startswith("FAIL:"):
        print(f"{genome}: {text[5:].strip()}", file=sys.stderr)
        return 1
    print("TAVO: Computing Procedure", file=sys.stderr)
    path = os.path.normpath(genome)
    with open(os.environ["FAKE_TAVO_ROWS"]) as rows, open(tsv, "w") as out:
        out.write(HEADER)
        for line in rows:
            cells = line.rstrip("\n").split("\t")
            if path == cells[0] or path.endswith(os.sep + cells[0]):
                out.write("\t".join(cells[1:]) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
