"""The screen workflow's heatmap: the matrix of pairs by genomes drawn as an
SVG picture (the `heatmap` step of screen.py)."""
import math
import os
import tempfile

from common import InputError, current_umask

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
