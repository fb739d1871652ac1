#!/usr/bin/env python3
"""Counts the products a tool found for the panel of bench/panel/run.sh and
how many pairs got their own product (the stretch the pair was cut from).

    count_products.py FOLDER tavo RESULT_FILE...
    count_products.py FOLDER ipcress|primersearch|repcr OUTPUT

FOLDER holds the panel.txt and expected.tsv of make_panel.py. Prints one
line: the number of products (for primersearch also those of 201 to 3200
bases) and the pairs whose own product is missing.
"""
import os
import re
import sys


def load(folder):
    primers, expected = {}, {}
    with open(os.path.join(folder, "panel.txt")) as f:
        for line in f:
            cells = line.split()
            if cells and not cells[0].startswith("#"):
                primers[(cells[1].upper(), cells[2].upper())] = cells[0]
    with open(os.path.join(folder, "expected.tsv")) as f:
        for line in f:
            name, start, end, length = line.split("\t")
            expected[name] = (int(start), int(end), int(length))
    return primers, expected


def tavo(files, primers, expected):
    """Result files: product rows after the header, up to "#"; the pair from
    the Primer1 and Primer2 lines of the parameters."""
    count, own = 0, set()
    for path in files:
        with open(path) as f:
            lines = f.read().split("\n")
        p1 = next((l.split("\t", 1)[1] for l in lines if l.startswith("Primer1:\t")), "")
        p2 = next((l.split("\t", 1)[1] for l in lines if l.startswith("Primer2:\t")), "")
        name = primers.get((p1, p2))
        for row in lines[1:lines.index("#")]:
            cells = row.split("\t")
            count += 1
            if name and cells[3] == "1->2" and (int(cells[4]), int(cells[5])) == expected[name][:2]:
                own.add(name)
    return count, own, ""


def ipcress(text, expected):
    count, own = 0, set()
    for line in text.splitlines():
        cells = line.split()
        if cells[:1] != ["ipcress:"]:
            continue
        count += 1
        name, length, start = cells[2], int(cells[3]), int(cells[5])
        if cells[10] == "forward" and (start, length) == (expected[name][0], expected[name][2]):
            own.add(name)
    return count, own, ""


def primersearch(text, expected):
    count, in_range, own = 0, 0, set()
    name = start = None
    for line in text.splitlines():
        if line.startswith("Primer name "):
            name = line.split()[2]
        m = re.search(r"hits forward strand at (\d+)", line)
        if m:
            start = int(m.group(1)) - 1
        m = re.search(r"Amplimer length: (\d+) bp", line)
        if m:
            length = int(m.group(1))
            count += 1
            in_range += 200 < length <= 3200
            if (start, length) == (expected[name][0], expected[name][2]):
                own.add(name)
    return count, own, f" ({in_range} of 201 to 3200 bp)"


def repcr(text, expected):
    count, own = 0, set()
    for line in text.splitlines():
        if not line or line.startswith("#"):
            continue
        cells = line.split("\t")
        count += 1
        name = cells[0]
        if cells[2] == "+" and (int(cells[3]) - 1, int(cells[4]) - 1) == expected[name][:2]:
            own.add(name)
    return count, own, ""


def main():
    folder, tool, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    primers, expected = load(folder)
    if tool == "tavo":
        count, own, extra = tavo(files, primers, expected)
    else:
        with open(files[0]) as f:
            text = f.read()
        count, own, extra = {"ipcress": ipcress, "primersearch": primersearch, "repcr": repcr}[tool](
            text, expected)
    missing = sorted(set(expected) - own)
    print(f"{count} products{extra}; own product of {len(own)} of {len(expected)} pairs"
          + (f", missing: {' '.join(missing)}" if missing else ""))


if __name__ == "__main__":
    main()
