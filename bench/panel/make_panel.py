#!/usr/bin/env python3
"""Cuts a panel of primer pairs from a genome's own sequence, for the panel
benchmark (bench/panel/run.sh).

    make_panel.py GENOME.fa FOLDER [PAIRS] [SEED]

Each pair: primer 1 is 18 to 25 bases of the genome, primer 2 the reverse
complement of the 18 to 25 bases that end a product of 201 to 3000 bases
starting with primer 1 (primers with letters other than A, C, G, T are drawn
again). Same genome and seed, same files. Writes to FOLDER:

    panel.txt            name primer1 primer2 min max, for tavo-cli --primers
    ipcress.exp          the same lines, for ipcress
    primersearch.pairs   name primer1 primer2, for primersearch
    repcr.sts            name, primer1, primer2, size range (tabs), for re-PCR
    expected.tsv         name, product start (0-based), end (inclusive), length
"""
import os
import random
import sys

MIN_PRODUCT, MAX_PRODUCT = 200, 3200  # tavo-cli's defaults: longer than min, at most max


def read_genome(path):
    with open(path) as f:
        return "".join(line.strip() for line in f if not line.startswith(">")).upper()


def reverse_complement(s):
    return s[::-1].translate(str.maketrans("ACGT", "TGCA"))


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: make_panel.py GENOME.fa FOLDER [PAIRS] [SEED]")
    genome = read_genome(sys.argv[1])
    folder = sys.argv[2]
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 100
    rng = random.Random(int(sys.argv[4]) if len(sys.argv) > 4 else 1)
    pairs = []
    while len(pairs) < count:
        length = rng.randint(201, 3000)
        start = rng.randint(0, len(genome) - length)
        l1, l2 = rng.randint(18, 25), rng.randint(18, 25)
        p1 = genome[start:start + l1]
        p2 = reverse_complement(genome[start + length - l2:start + length])
        if set(p1 + p2) - set("ACGT"):
            continue
        pairs.append((f"pair{len(pairs) + 1:03d}", p1, p2, start, length))
    os.makedirs(folder, exist_ok=True)

    def write(name, lines):
        with open(os.path.join(folder, name), "w") as f:
            f.writelines(line + "\n" for line in lines)

    write("panel.txt", ["# name primer1 primer2 min max"] +
          [f"{n} {p1} {p2} {MIN_PRODUCT} {MAX_PRODUCT}" for n, p1, p2, _, _ in pairs])
    write("ipcress.exp", [f"{n} {p1} {p2} {MIN_PRODUCT} {MAX_PRODUCT}" for n, p1, p2, _, _ in pairs])
    write("primersearch.pairs", [f"{n} {p1} {p2}" for n, p1, p2, _, _ in pairs])
    write("repcr.sts", [f"{n}\t{p1}\t{p2}\t{MIN_PRODUCT}-{MAX_PRODUCT}" for n, p1, p2, _, _ in pairs])
    write("expected.tsv", [f"{n}\t{s}\t{s + l - 1}\t{l}" for n, _, _, s, l in pairs])


if __name__ == "__main__":
    main()
