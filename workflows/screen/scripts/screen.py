#!/usr/bin/env python3
"""The steps of the screen workflow, one subcommand each.

  panel    writes the panel the searches use (the pairs as read, with the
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
import math
import os
import shlex
import subprocess
import sys
import tempfile

TSV_COLUMNS = ["pair", "template", "template_name", "record_id", "start", "end",
               "length", "direction", "pa", "iup", "idn", "upstream_site",
               "downstream_site"]
PRODUCT_COLUMNS = ["genome"] + TSV_COLUMNS
PAIR_COL = PRODUCT_COLUMNS.index("pair")
LENGTH_COL = PRODUCT_COLUMNS.index("length")
PA_COL = PRODUCT_COLUMNS.index("pa")
SUMMARY_COLUMNS = ["pair", "expected_min", "expected_max", "genomes_hit",
                   "genomes_missed", "out_of_range", "missed"]
# The lines of a failed run's messages repeated on standard error (the log
# holds all of them).
MESSAGE_LINES = 20
# The size bounds tavo-cli accepts.
PRODUCT_BOUNDS = (10, 10000)


class InputError(Exception):
    """A panel, genome list or shard that cannot be used; the text says why."""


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


def read_panel(path):
    """The pairs of a panel file: `name primer1 primer2 [min max]` a line,
    blanks or tabs between; text from `#` on and blank lines are ignored."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise InputError(f"cannot read the panel {path}: {reason(e)}")
    pairs, seen = [], {}
    for number, line in enumerate(lines, 1):
        fields = line.split("#", 1)[0].split()
        if not fields:
            continue
        where = f"{path} line {number}"
        if len(fields) not in (3, 5):
            raise InputError(f"{where}: expected `name primer1 primer2 [min max]`, "
                             f"found {len(fields)} fields")
        name = fields[0]
        if name in seen:
            raise InputError(f"{where}: the pair name {name} is also on line {seen[name]}")
        seen[name] = number
        low = high = None
        if len(fields) == 5:
            try:
                low, high = int(fields[3]), int(fields[4])
            except ValueError:
                raise InputError(f"{where}: min and max must be whole numbers, "
                                 f"found {fields[3]} {fields[4]}")
            if not (PRODUCT_BOUNDS[0] <= low < high <= PRODUCT_BOUNDS[1]):
                raise InputError(f"{where}: the size range {low} {high} must satisfy "
                                 f"{PRODUCT_BOUNDS[0]} <= min < max <= {PRODUCT_BOUNDS[1]}")
        pairs.append(Pair(name, fields[1], fields[2], low, high))
    if not pairs:
        raise InputError(f"the panel {path} holds no primer pair")
    return pairs


def read_genome_list(path):
    """The genome files a list names, one a line, in order. Blank lines and
    lines starting with `#` are skipped; a relative path is taken from the
    list's own folder."""
    try:
        with open(path, encoding="utf-8") as f:
            lines = f.read().splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise InputError(f"cannot read the genome list {path}: {reason(e)}")
    base = os.path.dirname(path)
    genomes, seen = [], {}
    for number, line in enumerate(lines, 1):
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


def current_umask():
    umask = os.umask(0)
    os.umask(umask)
    return umask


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
    pairs = read_panel(args.panel)
    with AtomicFile(args.output) as f:
        for line in search_panel_lines(pairs, args.mode, args.min_product, args.max_product):
            f.write(line + "\n")


# ---------------------------------------------------------------- shard

def tool_template_argument(genome):
    # tavo-cli takes "-" as standard input and "-x" as an option.
    return "./" + genome if genome.startswith("-") else genome


def run_genome(args, genome, tsv, log):
    command = [args.tool, "run", "--primers", args.panel, "--each-record", "--tsv", tsv,
               *args.tool_arg, "--template", tool_template_argument(genome)]
    log.write("$ " + " ".join(shlex.quote(c) for c in command) + "\n")
    try:
        done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE)
    except OSError as e:
        raise InputError(f"cannot run tavo-cli ({args.tool}): {reason(e)}")
    messages = (done.stdout + done.stderr).decode("utf-8", "replace")
    log.write(messages)
    log.flush()
    if done.returncode != 0:
        lines = messages.rstrip("\n").split("\n")
        if len(lines) > MESSAGE_LINES:
            lines = [f"(last {MESSAGE_LINES} lines; all in {log.name})"] + lines[-MESSAGE_LINES:]
        raise InputError(f"genome {genome} failed (tavo-cli exit status {done.returncode}):\n"
                         + "\n".join(lines))


def copy_genome_rows(genome, tsv, out):
    try:
        with open(tsv, encoding="utf-8", newline="") as f:
            header = f.readline().rstrip("\r\n")
            if header.split("\t") != TSV_COLUMNS:
                raise InputError(f"genome {genome}: tavo-cli wrote an unexpected TSV header: "
                                 f"{header!r}")
            count = 0
            for number, line in enumerate(f, 2):
                row = line.rstrip("\r\n")
                if len(row.split("\t")) != len(TSV_COLUMNS):
                    raise InputError(f"genome {genome}: line {number} of tavo-cli's TSV has "
                                     f"{len(row.split(chr(9)))} fields, not {len(TSV_COLUMNS)}")
                out.write(genome + "\t" + row + "\n")
                count += 1
            return count
    except FileNotFoundError:
        raise InputError(f"genome {genome}: tavo-cli exited 0 but wrote no TSV")


def cmd_shard(args):
    folder = os.path.dirname(args.output) or "."
    os.makedirs(folder, exist_ok=True)
    with open(args.log, "w", encoding="utf-8") as log, \
            tempfile.TemporaryDirectory(prefix=".tsv.", dir=folder) as scratch, \
            AtomicFile(args.output) as out:
        write_row(out, PRODUCT_COLUMNS)
        tsv = os.path.join(scratch, "products.tsv")
        for genome in args.genomes:
            try:
                run_genome(args, genome, tsv, log)
                count = copy_genome_rows(genome, tsv, out)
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
    """Copies the shards' rows to `out` and tallies them per pair and genome."""
    by_name = {p.name: p for p in pairs}
    tallies = {p.name: PairTally() for p in pairs}
    known = set(genomes)
    write_row(out, PRODUCT_COLUMNS)
    for shard in shard_files:
        with open(shard, encoding="utf-8") as f:
            if f.readline().rstrip("\n").split("\t") != PRODUCT_COLUMNS:
                raise InputError(f"{shard}: not a shard of this workflow (unexpected header)")
            for number, line in enumerate(f, 2):
                cells = line.rstrip("\n").split("\t")
                if len(cells) != len(PRODUCT_COLUMNS):
                    raise InputError(f"{shard} line {number}: {len(cells)} fields, "
                                     f"not {len(PRODUCT_COLUMNS)}")
                genome, name = cells[0], cells[PAIR_COL]
                if genome not in known:
                    raise InputError(f"{shard} line {number}: genome {genome} is not in the list")
                if name not in tallies:
                    raise InputError(f"{shard} line {number}: pair {name} is not in the panel")
                try:
                    pa, length = float(cells[PA_COL]), int(cells[LENGTH_COL])
                except ValueError:
                    raise InputError(f"{shard} line {number}: pa {cells[PA_COL]!r} or length "
                                     f"{cells[LENGTH_COL]!r} is not a number")
                t = tallies[name]
                t.count[genome] = t.count.get(genome, 0) + 1
                if genome not in t.best or pa > t.best[genome][0]:
                    t.best[genome] = (pa, cells[PA_COL])
                pair = by_name[name]
                if pair.has_range() and not pair.in_range(length):
                    t.out_of_range += 1
                out.write(line if line.endswith("\n") else line + "\n")
    return tallies


def matrix_cell(tally, genome):
    count = tally.count.get(genome, 0)
    return f"{count}:{tally.best[genome][1]}" if count else "0"


def cmd_tables(args):
    pairs = read_panel(args.panel)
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


# ---------------------------------------------------------------- heatmap

def read_matrix(path):
    """The pair names, genome names, and per cell the number of products and
    the best Pa (None for no product) of a matrix.tsv."""
    with open(path, encoding="utf-8") as f:
        rows = [line.rstrip("\n").split("\t") for line in f if line.strip()]
    if not rows or rows[0][0] != "pair":
        raise InputError(f"{path}: not a matrix of this workflow")
    genomes, pairs, counts, values = rows[0][1:], [], [], []
    for number, row in enumerate(rows[1:], 2):
        if len(row) != len(genomes) + 1:
            raise InputError(f"{path} line {number}: {len(row)} fields, not {len(genomes) + 1}")
        pairs.append(row[0])
        try:
            counts.append([int(c.split(":", 1)[0]) for c in row[1:]])
            values.append([float(c.split(":", 1)[1]) if ":" in c else None for c in row[1:]])
        except ValueError:
            raise InputError(f"{path} line {number}: a cell is neither 0 nor COUNT:PA")
    return pairs, genomes, counts, values


def short_label(text, limit=32):
    """A label of at most `limit` characters: both ends of a longer one."""
    if len(text) <= limit:
        return text
    keep = limit - 1
    return text[:keep // 2] + "\u2026" + text[len(text) - (keep - keep // 2):]


# Label sizes in points: the largest used, and the smallest drawn (below it
# only every n-th label is drawn, at this size).
LABEL_MAX_POINTS = 11.0
LABEL_MIN_POINTS = 5.0


def axis_layout(count, room, largest):
    """The cell size (inches) of `count` cells sharing `room` inches, at most
    `largest`, the font size of their labels and which to draw (every
    `step`-th), so that labels never overlap: a label takes 4/3 of its font
    size across."""
    cell = min(largest, room / max(count, 1))
    points = cell * 72
    size = min(LABEL_MAX_POINTS, points * 0.75)
    step = 1
    if size < LABEL_MIN_POINTS:
        size = LABEL_MIN_POINTS
        step = math.ceil(size / 0.75 / points)
    return cell, size, step


def cmd_heatmap(args):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    import numpy

    pairs, genomes, counts, values = read_matrix(args.matrix)
    n_pairs, n_genomes = max(len(pairs), 1), max(len(genomes), 1)
    data = numpy.ma.masked_invalid(numpy.array(
        [[numpy.nan if v is None else v for v in row] for row in values],
        dtype=float).reshape(len(pairs), len(genomes)))
    # Cells share up to 40 by 30 inches at 100 dots per inch.
    cell_w, font_x, step_x = axis_layout(n_genomes, 40.0, 0.55)
    cell_h, font_y, step_y = axis_layout(n_pairs, 30.0, 0.4)
    xlabels = [short_label(g) for g in genomes]
    ylabels = [short_label(p) for p in pairs]
    char = 0.6 / 72   # inches across one character, per point of font size
    bottom = 0.3 + max((len(s) for s in xlabels), default=1) * font_x * char
    left = 0.3 + max((len(s) for s in ylabels), default=1) * font_y * char
    grid_w, grid_h = cell_w * n_genomes, cell_h * n_pairs
    right, top = 1.5, 0.6
    bar_h = max(grid_h, 1.5)
    fig_w = max(left + grid_w + right, 4.5)
    fig_h = bottom + max(grid_h, bar_h + 0.45) + top
    fig = plt.figure(figsize=(fig_w, fig_h), dpi=100)
    ax = fig.add_axes([left / fig_w, bottom / fig_h, grid_w / fig_w, grid_h / fig_h])
    cmap = matplotlib.colormaps["viridis"].copy()
    none_colour = "#d9d9d9"
    cmap.set_bad(none_colour)
    low = min(args.pa_threshold, float(data.min()) if data.count() else 1.0)
    low = min(low, 0.99)
    image = ax.imshow(data, cmap=cmap, vmin=low, vmax=1.0, aspect="auto",
                      interpolation="nearest")
    ax.set_xticks(range(0, len(genomes), step_x))
    ax.set_xticklabels(xlabels[::step_x], rotation=90, fontsize=font_x)
    ax.set_yticks(range(0, len(pairs), step_y))
    ax.set_yticklabels(ylabels[::step_y], fontsize=font_y)
    ax.tick_params(length=2 if max(step_x, step_y) > 1 else 0, pad=2)
    for side in ax.spines.values():
        side.set_visible(False)
    if cell_w * 72 >= 6 and cell_h * 72 >= 6:
        # Thin white lines between cells while cells are large enough.
        ax.set_xticks(numpy.arange(-0.5, len(genomes)), minor=True)
        ax.set_yticks(numpy.arange(-0.5, len(pairs)), minor=True)
        ax.grid(which="minor", color="white", linewidth=0.8 if cell_w < 0.2 else 1.5)
        ax.tick_params(which="minor", length=0)
    if cell_w >= 0.45 and cell_h >= 0.35:
        # Room for the numbers: products and best Pa.
        for i, row in enumerate(values):
            for j, v in enumerate(row):
                if v is not None:
                    ax.text(j, i, f"{counts[i][j]}\n{v:.3f}", ha="center", va="center",
                            fontsize=7, linespacing=1.1,
                            color="black" if v > low + 0.55 * (1 - low) else "white")
    bar_bottom = bottom + max(grid_h - bar_h, 0) + 0.45
    bar = fig.add_axes([(left + grid_w + 0.3) / fig_w, bar_bottom / fig_h,
                        0.18 / fig_w, (bar_h - 0.45) / fig_h if grid_h < bar_h + 0.45
                        else bar_h / fig_h])
    fig.colorbar(image, cax=bar).set_label("best Pa", fontsize=9)
    bar.tick_params(labelsize=8)
    # The colour of "no product", below the colour bar.
    key = fig.add_axes([(left + grid_w + 0.3) / fig_w, (bar_bottom - 0.35) / fig_h,
                        0.18 / fig_w, 0.18 / fig_h])
    key.set_facecolor(none_colour)
    key.set_xticks([])
    key.set_yticks([])
    for side in key.spines.values():
        side.set_visible(False)
    key.text(1.4, 0.5, "no product", transform=key.transAxes, va="center", fontsize=8)
    fig.text(left / fig_w, 1 - 0.38 / fig_h,
             f"Best Pa: {len(pairs)} pairs \u00d7 {len(genomes)} genomes"
             + (f" (every {step_x}th genome named)" if step_x > 1 else ""), fontsize=10)
    folder = os.path.dirname(args.output) or "."
    fd, tmp = tempfile.mkstemp(prefix="." + os.path.basename(args.output) + ".", suffix=".png",
                               dir=folder)
    os.close(fd)
    try:
        fig.savefig(tmp, dpi=100)
        os.chmod(tmp, 0o666 & ~current_umask())
        os.replace(tmp, args.output)
    finally:
        plt.close(fig)
        if os.path.exists(tmp):
            os.unlink(tmp)


# ---------------------------------------------------------------- main

def parser():
    p = argparse.ArgumentParser(prog="screen.py", description=__doc__.split("\n\n")[0])
    sub = p.add_subparsers(dest="command", required=True)

    s = sub.add_parser("panel", help="write the panel the searches use")
    s.add_argument("--panel", required=True)
    s.add_argument("--output", required=True)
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
    s.add_argument("--panel", required=True)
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
