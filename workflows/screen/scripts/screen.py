#!/usr/bin/env python3
"""The steps of the screen workflow, one subcommand each.

  panel    writes the pairs as tavo-cli reads them (tavo-cli check --pairs)
           and the panel the searches use (the pairs as read, with the
           size bounds of each line widened to the run's own when a line's
           range is an expected size rather than a search bound);
  shard    runs tavo-cli once per genome of a shard and writes the shard's
           products, each row led by its genome file;
  tables   merges the shards into products.tsv, matrix.tsv and summary.tsv;
  heatmap  draws matrix.tsv as a picture (needs matplotlib).

Every output is written under a temporary name beside it and renamed over it
when complete, so a failed step leaves no partial file where a good one stood.
Messages go to standard error, prefixed with "screen:"; a failure exits 1.
"""

import argparse
import difflib
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from common import InputError, current_umask  # noqa: E402
# The heatmap step, and what its tests look at.
from heatmap import (LABEL_MAX_POINTS, LABEL_MIN_POINTS, axis_layout,  # noqa: E402,F401
                     cmd_heatmap, read_matrix, short_label)

SUMMARY_COLUMNS = ["pair", "expected_min", "expected_max", "genomes_hit",
                   "genomes_missed", "out_of_range", "missed"]
# The lines of a failed run's messages repeated on standard error (the log
# holds all of them).
MESSAGE_LINES = 20
# How many missing or empty genome files a refusal names.
NAMED_GENOMES = 10
BOM = "\ufeff"
# The tavo-cli options that the workflow gives itself: extra_args may not
# name them. Each maps to what sets it instead.
OWNED_OPTIONS = {
    "--primers": "the config key panel", "--template": "the config key genomes",
    "--template-list": "the config key genomes", "--tsv": "the workflow (each shard's table)",
    "--bed": "the workflow (it writes products.tsv)",
    "--alignments": "the workflow (each shard's run would write the file over another's)",
    "--log": "the workflow (each shard's run logs to logs/shard-N.log)",
    "--fasta": "the workflow (it writes products.tsv)",
    "--output": "the workflow (it writes products.tsv)",
    "--output-dir": "the workflow (it writes products.tsv)",
    "--each-record": "the workflow (records are always templates)",
    "--name": "the panel's pair names", "--threads": "the config key threads",
    "-t": "the config key threads", "--up-threshold": "the config key up_threshold",
    "--down-threshold": "the config key down_threshold",
    "--pa-threshold": "the config key pa_threshold",
    "--min-product": "the config key min_product", "--max-product": "the config key max_product",
    "--pa-formula": "the config key pa_formula", "--single-primer": "the config key single_primer",
    "--circular": "the config key circular",
}


# ---------------------------------------------------------------- inputs

class Pair:
    def __init__(self, name, primer1, primer2, low=None, high=None):
        self.name, self.primer1, self.primer2 = name, primer1, primer2
        self.low, self.high = low, high

    def has_range(self):
        return self.low is not None

    def in_range(self, length):
        """Whether a product length lies in the line's range, in tavo-cli's
        sense of size bounds: longer than the min and at most the max."""
        return self.low < length <= self.high


def read_text(path, what):
    """A text file's lines, a leading byte-order mark taken off (returned
    as the second value: whether there was one)."""
    try:
        with open(path, encoding="utf-8") as f:
            text = f.read()
    except (OSError, UnicodeDecodeError) as e:
        raise InputError(f"cannot read the {what} {path}: {reason(e)}")
    had_bom = text.startswith(BOM)
    return (text[1:] if had_bom else text), had_bom


def run_tool(tool, args, stdin_text=None):
    where = {"input": stdin_text} if stdin_text is not None else {"stdin": subprocess.DEVNULL}
    try:
        return subprocess.run([tool, *args], capture_output=True, text=True, **where)
    except OSError as e:
        raise InputError(f"cannot run tavo-cli ({tool}): {reason(e)}")


def tool_columns(tool):
    """The columns of tavo-cli run --tsv, as tavo-cli names them."""
    done = run_tool(tool, ["check", "--tsv-columns"])
    if done.returncode != 0 or not done.stdout.strip():
        raise InputError(f"tavo-cli ({tool}) does not tell its TSV columns "
                         f"(tavo-cli check --tsv-columns): {done.stderr.strip()}")
    return done.stdout.rstrip("\n").split("\t")


def check_panel(tool, path, settings=()):
    """The panel read by tavo-cli itself (tavo-cli check --panel --pairs),
    with the run settings checked by their ranges too: the pairs' lines as
    tavo-cli lists them, and whether a byte-order mark was taken off. Every
    line and setting that tavo-cli refuses is in the error."""
    text, had_bom = read_text(path, "panel")
    done = run_tool(tool, ["check", "--panel", "-", "--pairs", *settings], stdin_text=text)
    messages = done.stderr.replace('panel "-"', f'panel "{path}"')
    if done.returncode != 0:
        raise InputError(f"tavo-cli refuses the panel or the settings:\n{messages.rstrip()}")
    return done.stdout, had_bom


def parse_pairs(text, where):
    """The pairs of tavo-cli check --pairs: name, primers, min and max ("-"
    for a line without a range of its own), tab-separated."""
    pairs = []
    for number, line in enumerate(text.splitlines(), 1):
        cells = line.split("\t")
        if len(cells) != 5:
            raise InputError(f"{where} line {number}: not a pair as tavo-cli lists it")
        low, high = (None, None) if cells[3] == "-" else (int(cells[3]), int(cells[4]))
        pairs.append(Pair(cells[0], cells[1], cells[2], low, high))
    if not pairs:
        raise InputError(f"{where} holds no pair")
    return pairs


def read_pairs(path):
    try:
        with open(path, encoding="utf-8") as f:
            return parse_pairs(f.read(), path)
    except OSError as e:
        raise InputError(f"cannot read the pairs {path}: {reason(e)}")


def read_genome_list(path):
    """The genome files a list names, one a line, in order. Blank lines and
    lines starting with `#` are skipped; a relative path is taken from the
    list's own folder; a leading byte-order mark is taken off."""
    text, _ = read_text(path, "genome list")
    base = os.path.dirname(path)
    genomes, seen = [], {}
    for number, line in enumerate(text.splitlines(), 1):
        entry = line.strip()
        if not entry or entry.startswith("#"):
            continue
        genome = os.path.normpath(os.path.join(base, entry))
        if genome in seen:
            raise InputError(f"{path} line {number}: {entry} is also on line {seen[genome]}")
        seen[genome] = number
        genomes.append(genome)
    if not genomes:
        raise InputError(f"the genome list {path} names no genome file")
    return genomes


def unusable_genomes(genomes):
    """The genome files that are missing, not files or empty, as one
    message naming the first of them; None when all can be read."""
    problems = []
    for g in genomes:
        try:
            st = os.stat(g)
        except OSError as e:
            problems.append(f"{g}: {reason(e)}")
            continue
        if not os.path.isfile(g):
            problems.append(f"{g}: not a file")
        elif st.st_size == 0:
            problems.append(f"{g}: empty (0 bytes)")
        elif not os.access(g, os.R_OK):
            problems.append(f"{g}: not readable")
    if not problems:
        return None
    more = len(problems) - NAMED_GENOMES
    return (f"{len(problems)} of the {len(genomes)} genome files cannot be screened:\n  "
            + "\n  ".join(problems[:NAMED_GENOMES]) + (f"\n  ... and {more} more" if more > 0 else ""))


def unknown_keys(config, known):
    """A message naming each key of config that is not a known key, with the
    nearest known one; None when all are known."""
    lines = []
    for key in config:
        if key in known:
            continue
        near = difflib.get_close_matches(key, known, n=1, cutoff=0.6)
        lines.append(f"config key {key} is not known" +
                     (f": did you mean {near[0]}?" if near else f"; known keys: {', '.join(sorted(known))}"))
    return "\n".join(lines) or None


def owned_extra_args(args):
    """A message for each of extra_args that names an option the workflow
    gives tavo-cli itself; None when there is none."""
    lines = []
    for a in args:
        name = a.split("=", 1)[0] if a.startswith("--") else a
        if name in OWNED_OPTIONS:
            lines.append(f"extra_args: {a} is set by {OWNED_OPTIONS[name]}, not by extra_args")
        elif not a.startswith("-") and a != "":
            lines.append(f"extra_args: {a} is not an option; templates come from the config key genomes")
    return "\n".join(lines) or None


def flag(value):
    """A switch of the config as the schema admits it: true, false, or the
    words "true", "yes", "1" and their opposites."""
    return value is True or str(value).lower() in ("true", "yes", "1")


def required_file(config, key):
    """The file that a config key names; it must be there."""
    path = config.get(key)
    if not path:
        raise InputError(f"config key {key} is not set (e.g. --config {key}=FILE)")
    if not os.path.isfile(path):
        raise InputError(f"config key {key}: {path} is not a file")
    return path


def find_tool(name):
    """The tavo-cli program: a path, or a name looked up on PATH."""
    tool = str(name or "tavo-cli")
    found = shutil.which(tool) if os.sep not in tool else (tool if os.access(tool, os.X_OK) else None)
    if not found:
        raise InputError(f"tavo-cli not found ({tool}): put it on PATH or set the config key "
                         f"tavo_cli to the program")
    return os.path.abspath(found)


def genome_names(paths):
    """A short name per genome for the matrix: its file name, or, where file
    names repeat (e.g. sample1/contigs.fa, sample2/contigs.fa), the fewest
    trailing path parts that tell them apart."""
    parts = [os.path.normpath(p).split(os.sep) for p in paths]
    depth = [1] * len(paths)
    while True:
        names = [os.sep.join(p[-d:]) for p, d in zip(parts, depth)]
        groups = {}
        for i, n in enumerate(names):
            groups.setdefault(n, []).append(i)
        grew = False
        for members in groups.values():
            if len(members) < 2:
                continue
            for i in members:
                if depth[i] < len(parts[i]):
                    depth[i] += 1
                    grew = True
        if not grew:
            return names


def shards(genomes, size):
    """The genomes cut into consecutive shards of `size`, keyed by a
    zero-padded number from 1."""
    if size < 1:
        raise InputError(f"shard_size must be at least 1, found {size}")
    return {f"{i // size + 1:05d}": genomes[i:i + size] for i in range(0, len(genomes), size)}


def search_panel_lines(pairs, mode, run_low, run_high):
    """The panel lines for tavo-cli. In `search` mode a line's range bounds
    that pair's search, as tavo-cli reads it; in `expect` mode it is the
    expected size, and the pair is searched over the run's bounds and the
    line's range together, so products of other sizes are found and counted."""
    if mode not in ("expect", "search"):
        raise InputError(f"panel_ranges must be expect or search, found {mode}")
    lines = []
    for p in pairs:
        fields = [p.name, p.primer1, p.primer2]
        if p.has_range():
            if mode == "expect":
                fields += [str(min(p.low, run_low)), str(max(p.high, run_high))]
            else:
                fields += [str(p.low), str(p.high)]
        lines.append("\t".join(fields))
    return lines


def reason(e):
    return e.strerror if isinstance(e, OSError) and e.strerror else str(e)


# ---------------------------------------------------------------- output

class AtomicFile:
    """A text file written under a temporary name beside its target and
    renamed over it only on a clean close."""

    def __init__(self, path):
        self.path = path
        folder = os.path.dirname(path) or "."
        os.makedirs(folder, exist_ok=True)
        fd, self.tmp = tempfile.mkstemp(prefix="." + os.path.basename(path) + ".", dir=folder)
        os.fchmod(fd, 0o666 & ~current_umask())
        self.file = os.fdopen(fd, "w", encoding="utf-8", newline="\n")

    def __enter__(self):
        return self.file

    def __exit__(self, kind, value, trace):
        try:
            self.file.close()
            if kind is None:
                os.replace(self.tmp, self.path)
        finally:
            if os.path.exists(self.tmp):
                os.unlink(self.tmp)


def write_row(f, cells):
    f.write("\t".join(cells))
    f.write("\n")


# ---------------------------------------------------------------- panel

def cmd_panel(args):
    listed, had_bom = check_panel(args.tool, args.panel)
    if had_bom:
        print(f"screen: the panel {args.panel} starts with a byte-order mark; it is taken off",
              file=sys.stderr)
    pairs = parse_pairs(listed, f"tavo-cli check --pairs of {args.panel}")
    with AtomicFile(args.pairs) as f:
        f.write(listed)
    with AtomicFile(args.output) as f:
        for line in search_panel_lines(pairs, args.mode, args.min_product, args.max_product):
            f.write(line + "\n")


# ---------------------------------------------------------------- shard

def tool_template_argument(genome):
    # tavo-cli takes "-" as standard input and "-x" as an option.
    return "./" + genome if genome.startswith("-") else genome


def failure(returncode):
    """How a tool's run ended, for a message."""
    if returncode >= 0:
        return f"tavo-cli exit status {returncode}"
    number = -returncode
    try:
        name = signal.Signals(number).name
    except ValueError:
        name = "an unknown signal"
    text = f"tavo-cli killed by signal {number} ({name})"
    if number == signal.SIGKILL:
        # The batch system's and the kernel's memory limits kill with 9.
        text = (f"tavo-cli killed by signal {number} "
                f"(the job may have run out of memory: raise shard_mem_mb)")
    return text


def run_genome(args, genome, tsv, log):
    command = [args.tool, "run", "--primers", args.panel, "--each-record", "--tsv", tsv,
               *args.tool_arg, "--template", tool_template_argument(genome)]
    log.write("$ " + " ".join(shlex.quote(c) for c in command) + "\n")
    log.flush()
    # An empty file (a failed download, say) holds no record: tavo-cli finds
    # nothing in it, which would read as a negative result.
    try:
        empty = os.path.getsize(genome) == 0
    except OSError:
        empty = False  # tavo-cli names what is wrong with it
    if empty:
        raise InputError(f"genome {genome} failed: the file is empty (0 bytes), "
                         f"so nothing was screened")
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    except OSError as e:
        raise InputError(f"cannot run tavo-cli ({args.tool}): {reason(e)}")
    messages = (done.stdout + done.stderr).decode("utf-8", "replace")
    log.write(messages)
    log.flush()
    if done.returncode != 0:
        lines = messages.rstrip("\n").split("\n") if messages.strip() else []
        if len(lines) > MESSAGE_LINES:
            lines = [f"(last {MESSAGE_LINES} lines; all in {log.name})"] + lines[-MESSAGE_LINES:]
        raise InputError(f"genome {genome} failed ({failure(done.returncode)}):\n"
                         + "\n".join(lines))


def copy_genome_rows(genome, tsv, columns, out):
    try:
        with open(tsv, encoding="utf-8", newline="") as f:
            header = f.readline().rstrip("\r\n")
            if header.split("\t") != columns:
                raise InputError(f"genome {genome}: tavo-cli wrote an unexpected TSV header: "
                                 f"{header!r}")
            count = 0
            for number, line in enumerate(f, 2):
                row = line.rstrip("\r\n")
                if len(row.split("\t")) != len(columns):
                    raise InputError(f"genome {genome}: line {number} of tavo-cli's TSV has "
                                     f"{len(row.split(chr(9)))} fields, not {len(columns)}")
                out.write(genome + "\t" + row + "\n")
                count += 1
            return count
    except FileNotFoundError:
        raise InputError(f"genome {genome}: tavo-cli exited 0 but wrote no TSV")


def cmd_shard(args):
    folder = os.path.dirname(args.output) or "."
    os.makedirs(folder, exist_ok=True)
    columns = tool_columns(args.tool)
    with open(args.log, "w", encoding="utf-8") as log, \
            tempfile.TemporaryDirectory(prefix=".tsv.", dir=folder) as scratch, \
            AtomicFile(args.output) as out:
        write_row(out, ["genome"] + columns)
        tsv = os.path.join(scratch, "products.tsv")
        for genome in args.genomes:
            try:
                run_genome(args, genome, tsv, log)
                count = copy_genome_rows(genome, tsv, columns, out)
            except InputError as e:
                log.write(f"screen: {str(e).splitlines()[0]}\n")
                raise
            log.write(f"screen: {genome}: {count} products\n")
            os.unlink(tsv)


# ---------------------------------------------------------------- tables

class PairTally:
    def __init__(self):
        self.count = {}       # genome -> products
        self.best = {}        # genome -> (pa, pa as written)
        self.out_of_range = 0


def merge_shards(shard_files, pairs, genomes, out):
    """Copies the shards' rows to `out` and tallies them per pair and genome.
    The columns are those the shards name (tavo-cli's, led by genome), the
    same in every shard."""
    by_name = {p.name: p for p in pairs}
    tallies = {p.name: PairTally() for p in pairs}
    known = set(genomes)
    columns = None
    for shard in shard_files:
        with open(shard, encoding="utf-8") as f:
            header = f.readline().rstrip("\n").split("\t")
            if columns is None:
                if header[:1] != ["genome"] or not {"pair", "length", "pa"} <= set(header):
                    raise InputError(f"{shard}: not a shard of this workflow (unexpected header)")
                columns = header
                pair_col, length_col, pa_col = (header.index(c) for c in ("pair", "length", "pa"))
                write_row(out, columns)
            elif header != columns:
                raise InputError(f"{shard}: not a shard of this workflow (unexpected header)")
            for number, line in enumerate(f, 2):
                cells = line.rstrip("\n").split("\t")
                if len(cells) != len(columns):
                    raise InputError(f"{shard} line {number}: {len(cells)} fields, "
                                     f"not {len(columns)}")
                genome, name = cells[0], cells[pair_col]
                if genome not in known:
                    raise InputError(f"{shard} line {number}: genome {genome} is not in the list")
                if name not in tallies:
                    raise InputError(f"{shard} line {number}: pair {name} is not in the panel")
                try:
                    pa, length = float(cells[pa_col]), int(cells[length_col])
                except ValueError:
                    raise InputError(f"{shard} line {number}: pa {cells[pa_col]!r} or length "
                                     f"{cells[length_col]!r} is not a number")
                t = tallies[name]
                t.count[genome] = t.count.get(genome, 0) + 1
                if genome not in t.best or pa > t.best[genome][0]:
                    t.best[genome] = (pa, cells[pa_col])
                pair = by_name[name]
                if pair.has_range() and not pair.in_range(length):
                    t.out_of_range += 1
                out.write(line if line.endswith("\n") else line + "\n")
    if columns is None:
        raise InputError("no shard to merge")
    return tallies


def matrix_cell(tally, genome):
    count = tally.count.get(genome, 0)
    return f"{count}:{tally.best[genome][1]}" if count else "0"


def cmd_tables(args):
    pairs = read_pairs(args.pairs)
    genomes = read_genome_list(args.genomes)
    names = genome_names(genomes)
    with AtomicFile(args.products) as out:
        tallies = merge_shards(args.shards, pairs, genomes, out)
    with AtomicFile(args.matrix) as f:
        write_row(f, ["pair"] + names)
        for p in pairs:
            write_row(f, [p.name] + [matrix_cell(tallies[p.name], g) for g in genomes])
    with AtomicFile(args.summary) as f:
        write_row(f, SUMMARY_COLUMNS)
        for p in pairs:
            t = tallies[p.name]
            missed = [n for g, n in zip(genomes, names) if g not in t.count]
            ranged = p.has_range()
            write_row(f, [p.name,
                          str(p.low) if ranged else "-", str(p.high) if ranged else "-",
                          str(len(t.count)), str(len(missed)),
                          str(t.out_of_range) if ranged else "-",
                          ",".join(missed)])


def parser():
    p = argparse.ArgumentParser(prog="screen.py", description=__doc__.split("\n\n")[0])
    sub = p.add_subparsers(dest="command", required=True)

    s = sub.add_parser("panel", help="write the pairs as tavo-cli reads them and the panel "
                                     "the searches use")
    s.add_argument("--tool", required=True, help="the tavo-cli program")
    s.add_argument("--panel", required=True)
    s.add_argument("--pairs", required=True, help="the pairs as tavo-cli lists them")
    s.add_argument("--output", required=True, help="the panel the searches use")
    s.add_argument("--mode", choices=["expect", "search"], default="expect")
    s.add_argument("--min-product", type=int, default=200)
    s.add_argument("--max-product", type=int, default=3200)
    s.set_defaults(run=cmd_panel)

    s = sub.add_parser("shard", help="run tavo-cli on the genomes of one shard")
    s.add_argument("--tool", required=True, help="the tavo-cli program")
    s.add_argument("--panel", required=True)
    s.add_argument("--output", required=True)
    s.add_argument("--log", required=True)
    s.add_argument("--tool-arg", action="append", default=[],
                   help="an argument for every tavo-cli run (repeat)")
    s.add_argument("genomes", nargs="+")
    s.set_defaults(run=cmd_shard)

    s = sub.add_parser("tables", help="merge shards into products, matrix and summary")
    s.add_argument("--pairs", required=True, help="the pairs as the panel step listed them")
    s.add_argument("--genomes", required=True, help="the genome list")
    s.add_argument("--products", required=True)
    s.add_argument("--matrix", required=True)
    s.add_argument("--summary", required=True)
    s.add_argument("shards", nargs="*")
    s.set_defaults(run=cmd_tables)

    s = sub.add_parser("heatmap", help="draw matrix.tsv")
    s.add_argument("--matrix", required=True)
    s.add_argument("--output", required=True)
    s.add_argument("--pa-threshold", type=float, default=0.8)
    s.set_defaults(run=cmd_heatmap)
    return p


def main(argv=None):
    args = parser().parse_args(argv)
    try:
        args.run(args)
    except InputError as e:
        print(f"screen: {e}", file=sys.stderr)
        return 1
    except OSError as e:
        print(f"screen: {e.filename or ''}: {reason(e)}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
