#!/usr/bin/env python3
"""Makes a collection of genome files for the cluster benchmark
(bench/cluster/run.sh): COUNT gzip files, each a copy of one of the given
assemblies (in turn) with seeded changes: one base in a thousand replaced by
another, and every record kept with its name. Same arguments, same files.

    make_genomes.py FOLDER COUNT SEED ASSEMBLY.fna[.xz|.gz] ...

Writes FOLDER/genomes/gNNNNN.fna.gz and FOLDER/genomes.txt (their list).
"""
import gzip
import lzma
import multiprocessing
import os
import random
import sys

RATE = 0.001
OTHER = {ord("A"): b"CGT", ord("C"): b"AGT", ord("G"): b"ACT", ord("T"): b"ACG"}


def read_records(path):
    opener = lzma.open if path.endswith(".xz") else gzip.open if path.endswith(".gz") else open
    records, name, parts = [], None, []
    with opener(path, "rb") as f:
        for line in f:
            if line.startswith(b">"):
                if name is not None:
                    records.append((name, b"".join(parts)))
                name, parts = line.rstrip(b"\r\n"), []
            else:
                parts.append(line.strip())
    if name is not None:
        records.append((name, b"".join(parts)))
    return records


SOURCES = []


def make(job):
    folder, number, seed = job
    records = SOURCES[number % len(SOURCES)]
    rng = random.Random(seed * 1000003 + number)
    path = os.path.join(folder, "genomes", f"g{number:05d}.fna.gz")
    with gzip.open(path + ".part", "wb", compresslevel=1) as out:
        for name, sequence in records:
            changed = bytearray(sequence)
            for _ in range(int(len(changed) * RATE)):
                at = rng.randrange(len(changed))
                choices = OTHER.get(changed[at])
                if choices:
                    changed[at] = choices[rng.randrange(3)]
            out.write(name + b"\n")
            for i in range(0, len(changed), 80):
                out.write(bytes(changed[i:i + 80]) + b"\n")
    os.replace(path + ".part", path)
    return path


def main():
    if len(sys.argv) < 5:
        sys.exit("usage: make_genomes.py FOLDER COUNT SEED ASSEMBLY ...")
    folder, count, seed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    SOURCES.extend(read_records(p) for p in sys.argv[4:])
    os.makedirs(os.path.join(folder, "genomes"), exist_ok=True)
    jobs = [(folder, n, seed) for n in range(count)]
    with multiprocessing.Pool(min(8, os.cpu_count() or 1)) as pool:
        paths = pool.map(make, jobs, chunksize=4)
    with open(os.path.join(folder, "genomes.txt"), "w") as f:
        for p in paths:
            f.write(os.path.relpath(p, folder) + "\n")


if __name__ == "__main__":
    main()
