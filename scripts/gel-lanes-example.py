#!/usr/bin/env python3
"""Remakes the multi-lane gel example: examples/panel-products.tsv and the
pictures docs/gel-lanes-pair.png and docs/gel-lanes-genome.png.

The table is what the screen workflow's products.tsv holds for a panel of
three pairs (16S V4, a region of the NTUH-K2044 plasmid, the lambda
example's pair) on the four Klebsiella assemblies of Debian's
kleborate-examples and examples/lambda.fa, with min_product 100. It is made
from separate tavo-cli runs, one per pair and genome with each FASTA record
as a template of its own, in the columns of tavo-cli run --tsv.

Usage: scripts/gel-lanes-example.py [BUILD]   (default build-tests)
"""

import lzma
import os
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
KLEBORATE = "/usr/share/doc/kleborate/examples/data"
GENOMES = [os.path.join(KLEBORATE, n) for n in
           ("Klebs_HS11286.fna.xz", "Klebs_Kp1084.fna.xz", "MGH78578.fna.xz",
            "NTUH-K2044.fna.xz")] + [os.path.join(ROOT, "examples", "lambda.fa")]
# name, primer 1, primer 2, search bounds (the workflow's expected ranges
# widened to min_product 100 and max_product 3200).
PANEL = [("16S-V4", "GTGYCAGCMGCCGCGGTAA", "GGACTACNVGGGTWTCTAAT"),
         ("pK2044", "CTGGTCATCAATAACAATCCTG", "GTGGGTATAGCCATGGGAACGG"),
         ("lambda", "GATGAGTTCGTGTCCGTACAACTGG", "GGTTATCGAAATCAGCCACAGCGCC")]
BOUNDS = ("100", "3200")
COLUMNS = ["genome", "pair", "template", "template_name", "record_id", "start", "end",
           "length", "direction", "pa", "iup", "idn", "upstream_site", "downstream_site"]


def records(path):
    opener = lzma.open if path.endswith(".xz") else open
    with opener(path, "rt") as f:
        name, lines = None, []
        for line in f:
            if line.startswith(">"):
                if name is not None:
                    yield name, "".join(lines)
                name, lines = line[1:].rstrip("\r\n"), []
            else:
                lines.append(line.strip())
        if name is not None:
            yield name, "".join(lines)


def result_rows(path):
    with open(path, encoding="ascii", newline="") as f:
        lines = f.read().split("\r\n")
    return [line.split("\t") for line in lines[1:lines.index("#")]]


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else "build-tests"
    tool = os.path.join(ROOT, build, "cli", "tavo-cli")
    rows = []
    with tempfile.TemporaryDirectory() as work:
        for genome in GENOMES:
            listed = "genomes/" + os.path.basename(genome)
            names, templates = [], []
            for number, (name, sequence) in enumerate(records(genome), 1):
                path = os.path.join(work, f"record-{number}.fa")
                with open(path, "w") as f:
                    f.write(f">{name}\n{sequence}\n")
                names.append(name.replace("\t", " "))
                templates += ["--template", path]
            for pair, primer1, primer2 in PANEL:
                result = os.path.join(work, "result.txt")
                subprocess.run([tool, "run", "--primer1", primer1, "--primer2", primer2,
                                "--min-product", BOUNDS[0], "--max-product", BOUNDS[1],
                                *templates, "--output", result], check=True,
                               stderr=subprocess.DEVNULL)
                for r in result_rows(result):
                    pa, length, tem, direction, begin, end, iup, idn, up, down = r
                    name = names[int(tem) - 1]
                    rows.append([listed, pair, tem, name, name.split(" ")[0],
                                 str(int(begin) + 1), str(int(end) + 1), length, direction,
                                 pa, iup, idn, up, down])
    table = os.path.join(ROOT, "examples", "panel-products.tsv")
    with open(table, "w") as f:
        for row in [COLUMNS] + rows:
            f.write("\t".join(row) + "\n")
    for key in ("pair", "genome"):
        subprocess.run([tool, "gel", "--lanes", key, table, "--output",
                        os.path.join(ROOT, "docs", f"gel-lanes-{key}.png")], check=True)
    print(f"{len(rows)} products; {table}, docs/gel-lanes-pair.png, docs/gel-lanes-genome.png")


if __name__ == "__main__":
    main()
