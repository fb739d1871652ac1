#!/usr/bin/env python3
"""A test double of `tavo-cli run --primers ... --each-record --tsv ...` for the
workflow's tests, so that sharding, merging, reruns and cluster submission are
tested without the real search. For the genome of --template it writes the rows
that the file named by FAKE_TAVO_ROWS gives for it (first column: the end of
the genome's path, e.g. a.fa or sub1/d.fa), under the TSV header. A genome file that cannot be opened, or whose
text starts with "FAIL:", fails the run with the rest of that text as its
message, as a corrupt file does; a text starting with "KILL:" makes the run
kill itself with SIGKILL, as a job's memory limit does. `tavo-cli gel ...` and
`tavo-cli check ...` are handed to the real tavo-cli that FAKE_TAVO_REAL names,
so the workflow's gel is the real picture of the fixture's products, its panel
is checked by the real reader, and the TSV header is the real one (from
`tavo-cli check --tsv-columns`). Each invocation's arguments are appended as
one JSON line to FAKE_TAVO_CALLS when that is set."""

import json
import os
import signal
import subprocess
import sys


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
    real = os.environ.get("FAKE_TAVO_REAL")
    if args[:1] in (["gel"], ["check"]):
        if not real:
            print("fake tavo-cli: gel and check need FAKE_TAVO_REAL, the real tavo-cli",
                  file=sys.stderr)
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
    if text.startswith("KILL:"):
        os.kill(os.getpid(), signal.SIGKILL)
    if text.startswith("FAIL:"):
        print(f"{genome}: {text[5:].strip()}", file=sys.stderr)
        return 1
    print("TAVO: Computing Procedure", file=sys.stderr)
    path = os.path.normpath(genome)
    header = subprocess.run([real, "check", "--tsv-columns"], capture_output=True,
                            text=True, check=True).stdout
    with open(os.environ["FAKE_TAVO_ROWS"]) as rows, open(tsv, "w") as out:
        out.write(header)
        for line in rows:
            cells = line.rstrip("\n").split("\t")
            if path == cells[0] or path.endswith(os.sep + cells[0]):
                # The columns after the sites: the template file as given,
                # then the sites' mismatches (none).
                names = header.rstrip("\n").split("\t")
                extra = [genome if name == "file" else "-" if name.endswith("_at") else "0"
                         for name in names[len(cells) - 1:]] if len(cells) > 3 else []
                out.write("\t".join(cells[1:] + extra) + "\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
