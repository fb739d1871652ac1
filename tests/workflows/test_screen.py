#!/usr/bin/env python3
"""Tests of the screen workflow (workflows/screen). One group per CTest test:

  Scripts   the steps of scripts/screen.py on fixtures;
  Local     snakemake --cores 2 on the fixtures with a test double of tavo-cli:
            shards, merged tables, the gel, a failed genome and the rerun
            after it, the checks before the first job, logs, benchmarks and
            the lint;
  Slurm     the SLURM profile: a dry run, then a run whose sbatch is a stand-in
            that records each submission and runs it;
  EndToEnd  the real tavo-cli on the Klebsiella assemblies of Debian's
            kleborate-examples and the lambda example, checked against
            separate tavo-cli runs;
  Cluster   the SLURM profile on a real one-node cluster started for the
            test (slurm_cluster.py), against the local run.

Usage: test_screen.py GROUP. Exit status 77 (CTest's skip) when snakemake is
missing for a group that needs it, for EndToEnd and Cluster while tavo-cli
lacks the options the workflow uses, or for Cluster where no cluster can run
(not root, slurm-wlm or munge missing).
"""

import json
import lzma
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
WORKFLOW = os.path.join(ROOT, "workflows", "screen")
SNAKEFILE = os.path.join(WORKFLOW, "Snakefile")
SCRIPT = os.path.join(WORKFLOW, "scripts", "screen.py")
DATA = os.path.join(HERE, "data")
FAKE_TOOL = os.path.join(HERE, "fake_tavo_cli.py")
FAKE_SBATCH = os.path.join(HERE, "fake_sbatch.py")
KLEBORATE = "/usr/share/doc/kleborate/examples/data"
SKIP = 77

sys.path.insert(0, os.path.dirname(SCRIPT))
sys.path.insert(0, HERE)
import screen  # noqa: E402
import slurm_cluster  # noqa: E402

FIXTURE_GENOMES = ["a.fa", "b.fa.gz", "c.fa", "sub1/d.fa", "sub2/d.fa"]

# What the fixture rows (data/fake-rows.tsv) make of the fixture panel: 16S
# is best in a.fa by its third row (1.000000 after 0.999999), has the
# expected size 250-350 (a 107 and a 250 bp product fall outside it, 350 is
# inside), misses c.fa and sub2/d.fa; "rare" is found nowhere; the two d.fa
# are named by their folders.
EXPECTED_MATRIX = (
    "pair\ta.fa\tb.fa.gz\tc.fa\tsub1/d.fa\tsub2/d.fa\n"
    "16S\t3:1.000000\t1:0.900000\t0\t1:0.850000\t0\n"
    "plasmid\t1:1.000000\t0\t0\t3:0.970000\t1:0.809692\n"
    "rare\t0\t0\t0\t0\t0\n")
EXPECTED_SUMMARY = (
    "pair\texpected_min\texpected_max\tgenomes_hit\tgenomes_missed\tout_of_range\tmissed\n"
    "16S\t250\t350\t3\t2\t2\tc.fa,sub2/d.fa\n"
    "plasmid\t-\t-\t3\t2\t-\tb.fa.gz,c.fa\n"
    "rare\t100\t200\t0\t5\t0\ta.fa,b.fa.gz,c.fa,sub1/d.fa,sub2/d.fa\n")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def write(path, text):
    os.makedirs(os.path.dirname(path) or ".", exist_ok=True)
    with open(path, "w", encoding="utf-8") as f:
        f.write(text)


def run_script(*args, env=None):
    return subprocess.run([sys.executable, SCRIPT, *args], capture_output=True, text=True,
                          env=env)


def fixture_rows():
    """The fixture's product rows, keyed by genome (the end of its path)."""
    rows = {}
    for line in read(os.path.join(DATA, "fake-rows.tsv")).splitlines():
        genome, rest = line.split("\t", 1)
        rows.setdefault(genome, []).append(rest)
    return rows


def copy_fixture_genomes(folder):
    """The fixture genomes and their list, copied to `folder`; returns the list."""
    shutil.copytree(os.path.join(DATA, "genomes"), os.path.join(folder, "genomes"))
    shutil.copy(os.path.join(DATA, "genomes.txt"), folder)
    return os.path.join(folder, "genomes.txt")


def real_tool():
    return os.environ.get("TAVO_CLI") or shutil.which("tavo-cli")


def fake_env(folder):
    env = dict(os.environ)
    env["FAKE_TAVO_ROWS"] = os.path.join(DATA, "fake-rows.tsv")
    env["FAKE_TAVO_CALLS"] = os.path.join(folder, "calls.jsonl")
    # The gel is drawn, the panel checked and the TSV's columns named by the
    # real tavo-cli.
    env["FAKE_TAVO_REAL"] = real_tool() or ""
    return env


def tool_calls(folder, command="run"):
    """The test double's invocations of one command, in order."""
    path = os.path.join(folder, "calls.jsonl")
    if not os.path.exists(path):
        return []
    calls = [json.loads(line) for line in read(path).splitlines()]
    return [c for c in calls if c[:1] == [command]]


def real_gel(table, picture, *options):
    """The real tavo-cli's gel of a table, drawn apart from the workflow."""
    done = subprocess.run([real_tool(), "gel", "--lanes", "pair", table, "--output", picture,
                           *options], capture_output=True, text=True)
    if done.returncode != 0:
        raise AssertionError(done.stderr)
    with open(picture, "rb") as f:
        return f.read()


def product_columns():
    """The columns of the workflow's shards and products.tsv: the genome,
    then tavo-cli's own."""
    return ["genome"] + screen.tool_columns(real_tool())


def row_of(genome, rest):
    """A shard's row of a fixture row: the genome, the row, and (when tavo-cli
    names it) the template file, which the workflow gives as the genome."""
    names = product_columns()[len(rest.split("\t")) + 1:]
    tail = "".join("\t" + (genome if name == "file" else "-" if name.endswith("_at") else "0")
                   for name in names)
    return f"{genome}\t{rest}{tail}\n"


def template_of(call):
    return call[call.index("--template") + 1]


class Scripts(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def test_panel_is_read_by_tavo_cli_and_a_bom_taken_off(self):
        path = os.path.join(self.dir, "panel.txt")
        for text, had_bom in [("# comment\n\n  p1\tACGT\t TTGC  100 300 # tail\r\n\tp2 A C\n", False),
                              ("\ufeffp1 ACGT TTGC 100 300\np2 A C\n", True)]:
            with self.subTest(text=text):
                write(path, text)
                listed, bom = screen.check_panel(real_tool(), path)
                self.assertEqual(bom, had_bom)
                got = [(p.name, p.primer1, p.primer2, p.low, p.high)
                       for p in screen.parse_pairs(listed, "listed")]
                self.assertEqual(got, [("p1", "ACGT", "TTGC", 100, 300), ("p2", "A", "C", None, None)])
        # Every bad line, with tavo-cli's message and the panel's own name.
        write(path, "p1 ACGT\n../x A C\nok A C\n")
        with self.assertRaises(screen.InputError) as caught:
            screen.check_panel(real_tool(), path)
        self.assertIn(f'tavo-cli: panel "{path}", line 1: a field is missing', str(caught.exception))
        self.assertIn(f'tavo-cli: panel "{path}", line 2: the pair name "../x"', str(caught.exception))
        with self.assertRaises(screen.InputError) as caught:
            screen.check_panel(real_tool(), os.path.join(self.dir, "none.txt"))
        self.assertIn("cannot read the panel", str(caught.exception))

    def test_columns_come_from_tavo_cli(self):
        columns = screen.tool_columns(real_tool())
        self.assertEqual(columns[:3], ["pair", "template", "template_name"])
        self.assertIn("pa", columns)
        with self.assertRaises(screen.InputError):
            screen.tool_columns(FAKE_TOOL + ".missing")

    def test_genome_list_paths_from_the_lists_folder(self):
        path = os.path.join(self.dir, "lists", "g.txt")
        write(path, "\ufeff# genomes\na.fa\n\n  sub/b.fa.xz \r\n/abs/c.fa\n../up.fa\n")
        self.assertEqual(screen.read_genome_list(path),
                         [os.path.join(self.dir, "lists", "a.fa"),
                          os.path.join(self.dir, "lists", "sub", "b.fa.xz"),
                          "/abs/c.fa", os.path.join(self.dir, "up.fa")])
        for text, message in [("a.fa\n./a.fa\n", "line 2: ./a.fa is also on line 1"),
                              ("\n# none\n", "names no genome file")]:
            with self.subTest(text=text):
                write(path, text)
                with self.assertRaises(screen.InputError) as caught:
                    screen.read_genome_list(path)
                self.assertIn(message, str(caught.exception))

    def test_genome_names_tell_repeated_file_names_apart(self):
        cases = [
            (["x/a.fa", "y/b.fa"], ["a.fa", "b.fa"]),
            (["s1/contigs.fa", "s2/contigs.fa", "s3/other.fa"],
             ["s1/contigs.fa", "s2/contigs.fa", "other.fa"]),
            (["r1/s/contigs.fa", "r2/s/contigs.fa", "t/contigs.fa"],
             ["r1/s/contigs.fa", "r2/s/contigs.fa", "t/contigs.fa"]),
            (["contigs.fa", "s/contigs.fa"], ["contigs.fa", "s/contigs.fa"]),
        ]
        for paths, names in cases:
            with self.subTest(paths=paths):
                self.assertEqual(screen.genome_names(paths), names)

    def test_shards_cut_the_list_in_order(self):
        genomes = [f"g{i}" for i in range(7)]
        self.assertEqual(screen.shards(genomes, 3),
                         {"00001": ["g0", "g1", "g2"], "00002": ["g3", "g4", "g5"],
                          "00003": ["g6"]})
        self.assertEqual(list(screen.shards(genomes, 100).values()), [genomes])
        with self.assertRaises(screen.InputError):
            screen.shards(genomes, 0)

    def test_search_panel_widens_expected_ranges_only_in_expect_mode(self):
        pairs = [screen.Pair("in", "A", "C", 250, 350), screen.Pair("free", "G", "T"),
                 screen.Pair("wide", "A", "G", 100, 5000)]
        cases = [
            ("expect", 200, 3200, ["in\tA\tC\t200\t3200", "free\tG\tT", "wide\tA\tG\t100\t5000"]),
            ("expect", 300, 3200, ["in\tA\tC\t250\t3200", "free\tG\tT", "wide\tA\tG\t100\t5000"]),
            ("search", 200, 3200, ["in\tA\tC\t250\t350", "free\tG\tT", "wide\tA\tG\t100\t5000"]),
        ]
        for mode, low, high, lines in cases:
            with self.subTest(mode=mode, low=low):
                self.assertEqual(screen.search_panel_lines(pairs, mode, low, high), lines)
        with self.assertRaises(screen.InputError):
            screen.search_panel_lines(pairs, "bound", 200, 3200)
        # Length bounds as tavo-cli has them: longer than min, at most max.
        self.assertEqual([pairs[0].in_range(n) for n in (250, 251, 350, 351)],
                         [False, True, True, False])

    def write_fixture_shards(self):
        """Two shards of the fixture rows, as the shard step writes them."""
        genome_list = copy_fixture_genomes(self.dir)
        genomes = screen.read_genome_list(genome_list)
        rows = fixture_rows()
        header = "\t".join(product_columns()) + "\n"
        shards = []
        for number, part in enumerate([genomes[:3], genomes[3:]], 1):
            path = os.path.join(self.dir, f"shard-{number}.tsv")
            write(path, header + "".join(
                row_of(g, r) for g in part for name, rs in rows.items()
                if g.endswith("/" + name) for r in rs))
            shards.append(path)
        return genome_list, genomes, shards

    def tables(self, genome_list, shards, panel=os.path.join(DATA, "panel.txt")):
        out = os.path.join(self.dir, "out")
        pairs = os.path.join(self.dir, "pairs.tsv")
        write(pairs, screen.check_panel(real_tool(), panel)[0])
        return run_script("tables", "--pairs", pairs, "--genomes", genome_list,
                          "--products", os.path.join(out, "products.tsv"),
                          "--matrix", os.path.join(out, "matrix.tsv"),
                          "--summary", os.path.join(out, "summary.tsv"), "--", *shards), out

    def test_tables_count_products_best_pa_and_sizes_out_of_range(self):
        genome_list, genomes, shards = self.write_fixture_shards()
        done, out = self.tables(genome_list, shards)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(os.path.join(out, "matrix.tsv")), EXPECTED_MATRIX)
        self.assertEqual(read(os.path.join(out, "summary.tsv")), EXPECTED_SUMMARY)
        products = read(os.path.join(out, "products.tsv")).splitlines()
        self.assertEqual(products[0].split("\t"), product_columns())
        expected = [line for s in shards for line in read(s).splitlines()[1:]]
        self.assertEqual(products[1:], expected)
        self.assertEqual(len(products), 1 + 10)
        self.assertEqual(products[1].split("\t")[:2], [genomes[0], "16S"])

    def test_tables_refuse_rows_that_do_not_belong_and_keep_the_old_files(self):
        genome_list, genomes, shards = self.write_fixture_shards()
        done, out = self.tables(genome_list, shards)
        self.assertEqual(done.returncode, 0, done.stderr)
        good = {n: read(os.path.join(out, n)) for n in ("products.tsv", "matrix.tsv")}
        row = read(shards[0]).splitlines()[1].split("\t")
        header = "\t".join(product_columns()) + "\n"
        pa_col = product_columns().index("pa")
        cases = [
            ([row[0], "other"] + row[2:], "pair other is not in the panel"),
            (["/elsewhere/x.fa"] + row[1:], "genome /elsewhere/x.fa is not in the list"),
            (row[:pa_col] + ["high"] + row[pa_col + 1:], "pa 'high' or length"),
            (row[:5], f"5 fields, not {len(product_columns())}"),
        ]
        for cells, message in cases:
            with self.subTest(message=message):
                write(shards[1], header + "\t".join(cells) + "\n")
                done, _ = self.tables(genome_list, shards)
                self.assertEqual(done.returncode, 1)
                self.assertIn(message, done.stderr)
                self.assertTrue(done.stderr.startswith("screen: " + shards[1] + " line 2"))
                for name, text in good.items():
                    self.assertEqual(read(os.path.join(out, name)), text)
                self.assertEqual(sorted(os.listdir(out)),
                                 ["matrix.tsv", "products.tsv", "summary.tsv"])
        write(shards[1], "pair\tstart\n")
        done, _ = self.tables(genome_list, shards)
        self.assertIn("not a shard of this workflow", done.stderr)

    def shard(self, genomes, extra=(), env=None):
        output = os.path.join(self.dir, "shards", "shard-00001.tsv")
        log = os.path.join(self.dir, "logs", "shard-00001.log")
        os.makedirs(os.path.dirname(log), exist_ok=True)
        done = run_script("shard", "--tool", FAKE_TOOL, "--panel", os.path.join(DATA, "panel.txt"),
                          "--output", output, "--log", log,
                          "--tool-arg=--up-threshold=0.9", "--tool-arg=--threads=2", *extra,
                          "--", *genomes, env=env or fake_env(self.dir))
        return done, output, log

    def test_shard_runs_each_genome_and_leads_its_rows_with_it(self):
        genome_list = copy_fixture_genomes(self.dir)
        genomes = screen.read_genome_list(genome_list)[:3]
        done, output, log = self.shard(genomes)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stderr, "")
        rows = fixture_rows()
        self.assertEqual(read(output), "\t".join(product_columns()) + "\n" + "".join(
            row_of(g, r) for g in genomes for r in rows.get(os.path.basename(g), [])))
        calls = tool_calls(self.dir)
        self.assertEqual([template_of(c) for c in calls], genomes)
        for call in calls:
            self.assertEqual(call[:5], ["run", "--primers", os.path.join(DATA, "panel.txt"),
                                        "--each-record", "--tsv"])
            self.assertIn("--up-threshold=0.9", call)
            self.assertIn("--threads=2", call)
        self.assertIn(f"screen: {genomes[2]}: 0 products", read(log))
        # Nothing else is left beside the shard.
        self.assertEqual(os.listdir(os.path.dirname(output)), ["shard-00001.tsv"])

    def test_shard_names_the_genome_that_fails(self):
        genome_list = copy_fixture_genomes(self.dir)
        genomes = screen.read_genome_list(genome_list)
        write(genomes[1], "FAIL: the file is truncated (xz data ends early)\n")
        many = "\n".join(f"line {i}" for i in range(30))
        cases = [
            (genomes[1], genomes[1] + ": the file is truncated (xz data ends early)"),
            (os.path.join(self.dir, "missing.fa"),
             "Cannot open template file " + os.path.join(self.dir, "missing.fa")),
        ]
        for bad, message in cases:
            with self.subTest(bad=bad):
                done, output, log = self.shard([genomes[0], bad, genomes[2]])
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.startswith(
                    f"screen: genome {bad} failed (tavo-cli exit status 1):\n"), done.stderr)
                self.assertIn(message, done.stderr)
                self.assertIn(message, read(log))
                self.assertFalse(os.path.exists(output))
                self.assertEqual(os.listdir(os.path.dirname(output)), [])
                self.assertNotIn(genomes[2], [template_of(c) for c in tool_calls(self.dir)])
                os.unlink(os.path.join(self.dir, "calls.jsonl"))
        # A long message: its last lines on standard error, all of it in the log.
        write(genomes[1], "FAIL: " + many + "\n")
        done, _, log = self.shard([genomes[1]])
        self.assertIn("(last 20 lines; all in " + log + ")\nline 10\n", done.stderr)
        self.assertNotIn("line 9\n", done.stderr)
        self.assertIn("line 0\n", read(log))

    def test_shard_fails_honestly_on_an_empty_genome_and_a_killed_tool(self):
        genome_list = copy_fixture_genomes(self.dir)
        genomes = screen.read_genome_list(genome_list)
        cases = [
            ("", f"screen: genome {genomes[1]} failed: the file is empty (0 bytes), "
                 "so nothing was screened"),
            ("KILL:\n", f"screen: genome {genomes[1]} failed (tavo-cli killed by signal 9 "
                        "(the job may have run out of memory: raise shard_mem_mb)):"),
        ]
        for text, message in cases:
            with self.subTest(text=text):
                write(genomes[1], text)
                done, output, log = self.shard(genomes[:3])
                self.assertEqual(done.returncode, 1)
                self.assertTrue(done.stderr.startswith(message), done.stderr)
                self.assertIn(message.split(":", 1)[1].strip().split("\n")[0][:40], read(log))
                # The shard is not written: the genome is neither hit nor missed.
                self.assertFalse(os.path.exists(output))
        self.assertEqual(screen.failure(-15), "tavo-cli killed by signal 15 (SIGTERM)")
        self.assertEqual(screen.failure(2), "tavo-cli exit status 2")

    def test_shard_refuses_a_tool_that_writes_another_table(self):
        genome_list = copy_fixture_genomes(self.dir)
        genomes = screen.read_genome_list(genome_list)[:1]
        rows = os.path.join(self.dir, "rows.tsv")
        write(rows, "a.fa\t16S\t1\n")
        env = fake_env(self.dir)
        env["FAKE_TAVO_ROWS"] = rows
        done, output, _ = self.shard(genomes, env=env)
        self.assertEqual(done.returncode, 1)
        self.assertIn(f"line 2 of tavo-cli's TSV has 2 fields, not {len(product_columns()) - 1}", done.stderr)
        self.assertFalse(os.path.exists(output))
        done = run_script("shard", "--tool", os.path.join(self.dir, "no-such-tool"), "--panel",
                          "p", "--output", output, "--log", os.path.join(self.dir, "l"), "g.fa")
        self.assertEqual(done.returncode, 1)
        self.assertIn("cannot run tavo-cli (" + os.path.join(self.dir, "no-such-tool"),
                      done.stderr)

    def test_shard_passes_a_genome_named_like_an_option_as_a_path(self):
        os.makedirs(os.path.join(self.dir, "g"))
        odd = "-x.fa"
        write(os.path.join(self.dir, "g", odd), ">x\nACGT\n")
        env = fake_env(self.dir)
        done = subprocess.run([sys.executable, SCRIPT, "shard", "--tool", FAKE_TOOL, "--panel",
                               os.path.join(DATA, "panel.txt"), "--output", "s.tsv", "--log",
                               "s.log", "--", odd], cwd=os.path.join(self.dir, "g"),
                              capture_output=True, text=True, env=env)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(template_of(tool_calls(self.dir)[0]), "./-x.fa")
        self.assertTrue(read(os.path.join(self.dir, "g", "s.tsv")).startswith("genome\t"))

    def heatmap(self, genomes, pairs, cell):
        matrix = os.path.join(self.dir, "matrix.tsv")
        write(matrix, "pair\t" + "\t".join(genomes) + "\n" + "".join(
            p + "\t" + "\t".join(cell(i, j) for j in range(len(genomes))) + "\n"
            for i, p in enumerate(pairs)))
        picture = os.path.join(self.dir, "matrix.png")
        done = run_script("heatmap", "--matrix", matrix, "--output", picture)
        self.assertEqual(done.returncode, 0, done.stderr)
        import matplotlib.image
        return matplotlib.image.imread(picture)

    def test_heatmap_shows_no_product_apart_and_grows_with_the_matrix(self):
        import numpy
        grey = numpy.array([0xd9, 0xd9, 0xd9]) / 255

        def grey_pixels(image):
            return int((numpy.abs(image[:, :, :3] - grey).max(axis=2) < 0.01).sum())
        names = ["Klebs_HS11286.fna.xz", "NTUH-K2044.fna.xz", "lambda.fa"]
        pairs = ["16S", "plasmid", "lambda"]
        all_hit = self.heatmap(names, pairs, lambda i, j: "2:0.953412")
        one_missed = self.heatmap(names, pairs,
                                  lambda i, j: "0" if (i, j) == (1, 1) else "2:0.953412")
        # One empty cell of 0.55 by 0.4 inches at 100 dpi, less the lines.
        added = grey_pixels(one_missed) - grey_pixels(all_hit)
        self.assertGreater(added, 0.7 * 55 * 40)
        self.assertLess(added, 55 * 40 + 200)
        many = self.heatmap([f"GCF_{n:09d}.1_genomic.fna.gz" for n in range(300)],
                            [f"pair{i}" for i in range(24)],
                            lambda i, j: "0" if (i + j) % 3 else f"{i + 1}:0.9{j:05d}")
        self.assertGreater(many.shape[1], 4 * all_hit.shape[1])
        self.assertLessEqual(many.shape[1], 4500)
        self.assertLessEqual(many.shape[0], 3500)
        self.assertGreater(grey_pixels(many), 0)

    def test_heatmap_labels_never_overlap(self):
        for count in (1, 3, 60, 300, 1000, 5000):
            with self.subTest(count=count):
                cell, size, step = screen.axis_layout(count, 40.0, 0.55)
                self.assertLessEqual(cell * count, 40.0 + 1e-9)
                self.assertGreaterEqual(size, screen.LABEL_MIN_POINTS)
                self.assertLessEqual(size, screen.LABEL_MAX_POINTS)
                # A label needs 4/3 of its size between it and the next one.
                self.assertGreaterEqual(step * cell * 72 + 1e-9, size / 0.75)
                if step > 1:
                    self.assertLess((step - 1) * cell * 72, size / 0.75)
        self.assertEqual(screen.axis_layout(300, 40.0, 0.55)[2], 1)
        self.assertEqual(screen.short_label("x" * 10), "x" * 10)
        label = screen.short_label("GCF_000240185.1_ASM24018v2_genomic.fna.gz")
        self.assertEqual(len(label), 32)
        self.assertTrue(label.startswith("GCF_000240185.1") and label.endswith("genomic.fna.gz"))


def snakemake(folder, *args, env=None):
    return subprocess.run(["snakemake", "--snakefile", SNAKEFILE, *args], cwd=folder,
                          capture_output=True, text=True, env=env)


class Local(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.genome_list = copy_fixture_genomes(self.dir)
        self.config = ["--config", f"panel={os.path.join(DATA, 'panel.txt')}",
                       "genomes=genomes.txt", f"tavo_cli={FAKE_TOOL}", "shard_size=2",
                       "up_threshold=0.9", "pa_formula=mean"]

    def tearDown(self):
        self.tmp.cleanup()

    def out(self, name):
        return os.path.join(self.dir, "screen-results", name)

    def test_run_shards_and_merges(self):
        done = snakemake(self.dir, "--cores", "2", *self.config, env=fake_env(self.dir))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(read(self.out("matrix.tsv")), EXPECTED_MATRIX)
        self.assertEqual(read(self.out("summary.tsv")), EXPECTED_SUMMARY)
        self.assertEqual(sorted(os.listdir(self.out("shards"))),
                         ["shard-00001.tsv", "shard-00002.tsv", "shard-00003.tsv"])
        products = read(self.out("products.tsv")).splitlines()
        self.assertEqual(len(products), 11)
        self.assertEqual({line.split("\t")[0] for line in products[1:]},
                         {os.path.join("genomes", g) for g in FIXTURE_GENOMES} -
                         {"genomes/c.fa"})
        with open(self.out("matrix.png"), "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        # The gel: tavo-cli's lanes by pair of products.tsv, on the small ladder.
        self.assertEqual(tool_calls(self.dir, "gel"), [
            ["gel", "--lanes", "pair", "screen-results/products.tsv", "--output",
             "screen-results/gel.png", "--ladder", "small"]])
        with open(self.out("gel.png"), "rb") as f:
            self.assertEqual(f.read(), real_gel(self.out("products.tsv"),
                                                os.path.join(self.dir, "apart.png")))
        calls = tool_calls(self.dir)
        self.assertEqual(sorted(template_of(c) for c in calls),
                         sorted(os.path.join("genomes", g) for g in FIXTURE_GENOMES))
        panel = self.out("search-panel.txt")
        for call in calls:
            for arg in ("--up-threshold=0.9", "--down-threshold=0.8", "--pa-threshold=0.8",
                        "--min-product=200", "--max-product=3200", "--pa-formula=mean",
                        "--circular=none"):
                self.assertIn(arg, call)
            self.assertNotIn("--single-primer", call)
            self.assertEqual(call[call.index("--primers") + 1], os.path.relpath(panel, self.dir))
        self.assertEqual(read(panel).splitlines()[0],
                         "16S\tGTGYCAGCMGCCGCGGTAA\tGGACTACNVGGGTWTCTAAT\t200\t3200")
        # Nothing to do the second time.
        done = snakemake(self.dir, "--cores", "2", *self.config, env=fake_env(self.dir))
        self.assertIn("Nothing to be done", done.stdout + done.stderr)
        self.assertEqual(len(tool_calls(self.dir)), len(FIXTURE_GENOMES))

    def test_gel_can_be_left_out_and_drawn_on_the_large_ladder(self):
        done = snakemake(self.dir, "--cores", "2", *self.config, "gel=false",
                         env=fake_env(self.dir))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.exists(self.out("matrix.png")))
        self.assertFalse(os.path.exists(self.out("gel.png")))
        self.assertEqual(tool_calls(self.dir, "gel"), [])
        # Turned on later, only the gel is made: the shards stand.
        runs = len(tool_calls(self.dir))
        done = snakemake(self.dir, "--cores", "2", *self.config, "gel_ladder=large",
                         env=fake_env(self.dir))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(len(tool_calls(self.dir)), runs)
        self.assertEqual([c[-2:] for c in tool_calls(self.dir, "gel")], [["--ladder", "large"]])
        with open(self.out("gel.png"), "rb") as f:
            self.assertEqual(f.read(), real_gel(self.out("products.tsv"),
                                                os.path.join(self.dir, "apart.png"),
                                                "--ladder", "large"))

    def test_failed_genome_is_named_and_only_its_shard_runs_again(self):
        bad = os.path.join(self.dir, "genomes", "c.fa")
        write(bad, "FAIL: corrupt xz data\n")
        done = snakemake(self.dir, "--cores", "2", "--keep-going", *self.config,
                         env=fake_env(self.dir))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("screen: genome genomes/c.fa failed (tavo-cli exit status 1):\n"
                      "genomes/c.fa: corrupt xz data", done.stderr)
        self.assertIn("log: screen-results/logs/shard-00002.log", done.stderr)
        self.assertEqual(sorted(os.listdir(self.out("shards"))),
                         ["shard-00001.tsv", "shard-00003.tsv"])
        self.assertFalse(os.path.exists(self.out("matrix.tsv")))
        os.unlink(os.path.join(self.dir, "calls.jsonl"))
        write(bad, ">c\nACGT\n")
        done = snakemake(self.dir, "--cores", "2", *self.config, env=fake_env(self.dir))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual([template_of(c) for c in tool_calls(self.dir)],
                         ["genomes/c.fa", "genomes/sub1/d.fa"])
        self.assertEqual(read(self.out("matrix.tsv")), EXPECTED_MATRIX)

    def test_settings_are_checked_before_any_job(self):
        """Each case is refused by snakemake -n, before any job, with its
        message; tavo-cli is never run on a genome."""
        long_name = "n" * 252
        panels = {
            "bad-panel.txt": "p1 ACGT\n",
            "big-panel.txt": "".join(f"p{i} ACGTACGT TTGCAACG\n" for i in range(201)),
            "dotdot.txt": "../x ACGTACGT TTGCAACG\n",
            "umlaut.txt": "l\u00e4m ACGTACGT TTGCAACG\n",
            "long.txt": long_name + " ACGTACGT TTGCAACG\n",
            "x-primer.txt": "p ACGTACGX TTGCAACG\n",
            "two-bad.txt": "ok A C\n../x A C\np ACGTX A\n",
        }
        for name, text in panels.items():
            write(os.path.join(self.dir, name), text)
        write(os.path.join(self.dir, "missing.txt"), "genomes/a.fa\ngenomes/nope.fa\n")
        write(os.path.join(self.dir, "genomes", "empty.fa"), "")
        write(os.path.join(self.dir, "empty.txt"), "genomes/a.fa\ngenomes/empty.fa\n")
        name_rule = "cannot be a file name: use letters, digits and . _ + -"
        cases = [
            ([], "config key panel is not set"),
            (["panel=nowhere.txt"], "config key panel: nowhere.txt is not a file"),
            (["panel=bad-panel.txt"], 'panel "bad-panel.txt", line 1: a field is missing'),
            (["panel=dotdot.txt"], f'panel "dotdot.txt", line 1: the pair name "../x" {name_rule}'),
            (["panel=umlaut.txt"], f'line 1: the pair name "l\u00e4m" {name_rule}'),
            (["panel=long.txt"], f'line 1: the pair name "{long_name}" {name_rule}'),
            (["panel=x-primer.txt"], 'line 1: primer 1 "ACGTACGX" has "X" at position 8'),
            (["panel=two-bad.txt"], 'line 2: the pair name "../x"'),
            (["panel=two-bad.txt"], 'line 3: primer 1 "ACGTX" has "X" at position 5'),
            (["shard_size=0"], "0 is less than the minimum of 1"),
            (["shard_size=many"], "'many' is not of type 'integer'"),
            (["threads=0"], "schema['properties']['threads']"),
            (["up_threshold=1.5"], '--up-threshold "1.5": Please enter a number between 0 and 1.'),
            (["min_product=5"], '--min-product "5": Please enter an integer between 10 and 10000.'),
            (["max_product=20000"], '--max-product "20000": Please enter an integer between 10 and 10000.'),
            (["pa_formula=bogus"], '--pa-formula takes "product" or "mean", not "bogus"'),
            (["circular=round"], "'round' is not one of ['none', 'marked', 'all']"),
            (["extra_args=--circular=all"], "extra_args: --circular=all is set by the config key circular"),
            (["extra_args=--output x"], "extra_args: --output is set by the workflow"),
            (["extra_args=--alignments=a.txt"], "extra_args: --alignments=a.txt is set by the workflow"),
            (["extra_args=--log=run.log"], "extra_args: --log=run.log is set by the workflow"),
            (["extra_args=--threads=8"], "extra_args: --threads=8 is set by the config key threads"),
            (["extra_args=--bogus"], 'unknown option "--bogus"'),
            (["max_products=5000"], "config key max_products is not known: did you mean max_product?"),
            (["genomes=missing.txt"], "genomes/nope.fa: No such file or directory"),
            (["genomes=empty.txt"], "genomes/empty.fa: empty (0 bytes)"),
            (["panel_ranges=bound"], "'bound' is not one of ['expect', 'search']"),
            (["tavo_cli=/no/such/tavo-cli"], "tavo-cli not found (/no/such/tavo-cli)"),
            (["gel=maybe"], "'maybe' is not one of [True, False"),
            (["gel_ladder=medium"], "'medium' is not one of ['small', 'large']"),
            (["panel=big-panel.txt"], "the panel has 201 pairs and gel.png holds at most 200"),
            (["--use-conda"], "this workflow has no conda environments"),
        ]
        for settings, message in cases:
            with self.subTest(settings=settings, message=message):
                options = [a for a in settings if a.startswith("--")]
                settings = [a for a in settings if not a.startswith("--")]
                base = [] if not settings and not options else [
                    f"panel={os.path.join(DATA, 'panel.txt')}"]
                if any(a.startswith("panel=") for a in settings):
                    base = []
                genomes = [] if any(a.startswith("genomes=") for a in settings) else [
                    "genomes=genomes.txt"]
                done = snakemake(self.dir, "-n", *options, "--config", *base, *genomes,
                                 f"tavo_cli={FAKE_TOOL}", *settings, env=fake_env(self.dir))
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(message, done.stdout + done.stderr)
                self.assertNotIn("Job stats", done.stdout)
        self.assertEqual(tool_calls(self.dir), [])

    def test_byte_order_marks_are_taken_off_and_named(self):
        panel = os.path.join(self.dir, "bom-panel.txt")
        write(panel, "\ufeff" + read(os.path.join(DATA, "panel.txt")))
        write(self.genome_list, "\ufeff" + read(self.genome_list))
        config = [c if not c.startswith("panel=") else f"panel={panel}" for c in self.config]
        done = snakemake(self.dir, "--cores", "2", *config, env=fake_env(self.dir))
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertIn(f"screen: the panel {panel} starts with a byte-order mark; it is taken off",
                      done.stderr)
        self.assertIn("screen: the genome list genomes.txt starts with a byte-order mark",
                      done.stderr)
        self.assertEqual(read(self.out("matrix.tsv")), EXPECTED_MATRIX)
        self.assertEqual(read(self.out("summary.tsv")), EXPECTED_SUMMARY)

    def test_every_step_has_a_log_and_a_benchmark(self):
        done = snakemake(self.dir, "--cores", "2", *self.config, env=fake_env(self.dir))
        self.assertEqual(done.returncode, 0, done.stderr)
        steps = ["panel", "tables", "heatmap", "gel"] + [f"shard-0000{i}" for i in (1, 2, 3)]
        self.assertEqual(sorted(os.listdir(self.out("logs"))), sorted(s + ".log" for s in steps))
        self.assertEqual(sorted(os.listdir(self.out("benchmarks"))),
                         sorted(s + ".tsv" for s in steps))
        # A benchmark: snakemake's header, then one row of figures.
        rows = read(self.out("benchmarks/shard-00001.tsv")).splitlines()
        self.assertEqual(rows[0].split("\t")[:3], ["s", "h:m:s", "max_rss"])
        self.assertEqual(len(rows), 2)

    def test_lint_finds_only_the_answered_finding(self):
        done = snakemake(self.dir, "--lint", *self.config, env=fake_env(self.dir))
        findings = [line.strip() for line in done.stdout.splitlines() + done.stderr.splitlines()
                    if line.startswith("    * ")]
        # The one finding left, answered in the README: no conda environment.
        self.assertEqual(set(findings), {"* Specify a conda environment or container for each rule.:"},
                         done.stdout + done.stderr)
        readme = " ".join(read(os.path.join(WORKFLOW, "README.md")).split())
        self.assertTrue('"Specify a conda environment or container for each rule"' in readme,
                        "the README does not answer the lint finding")


class Slurm(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        copy_fixture_genomes(self.dir)
        bin_dir = os.path.join(self.dir, "bin")
        os.makedirs(bin_dir)
        os.symlink(FAKE_SBATCH, os.path.join(bin_dir, "sbatch"))
        self.env = fake_env(self.dir)
        self.env["PATH"] = bin_dir + os.pathsep + self.env["PATH"]
        self.env["FAKE_SBATCH_DIR"] = os.path.join(self.dir, "sbatch")
        self.args = ["--profile", os.path.join(WORKFLOW, "profiles", "slurm"),
                     "--latency-wait", "5", "--config",
                     f"panel={os.path.join(DATA, 'panel.txt')}", "genomes=genomes.txt",
                     f"tavo_cli={FAKE_TOOL}", "shard_size=2", "threads=3",
                     "shard_mem_mb=1500", "shard_runtime=30", "single_primer=yes",
                     "circular=marked"]

    def tearDown(self):
        self.tmp.cleanup()

    def submissions(self):
        folder = self.env["FAKE_SBATCH_DIR"]
        if not os.path.isdir(folder):
            return []
        return [(json.loads(read(os.path.join(folder, f"job-{n}.json"))),
                 read(os.path.join(folder, f"job-{n}.sh")))
                for n in range(1, 1 + len([f for f in os.listdir(folder) if f.endswith(".json")]))]

    def test_dry_run_then_one_sbatch_job_per_shard(self):
        done = snakemake(self.dir, "-n", *self.args, env=self.env)
        self.assertEqual(done.returncode, 0, done.stderr)
        stats = done.stdout.split("Job stats:")[1].split("\n\n")[0].split("\n")
        counts = {line.split()[0]: int(line.split()[1]) for line in stats[3:] if line.strip()}
        self.assertEqual(counts, {"all": 1, "gel": 1, "heatmap": 1, "panel": 1, "shard": 3,
                                  "tables": 1, "total": 8})
        self.assertEqual(self.submissions(), [])

        done = snakemake(self.dir, *self.args, env=self.env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        jobs = self.submissions()
        self.assertEqual(len(jobs), 3)
        shards = []
        for record, script in jobs:
            options = record["options"]
            shard = options["--job-name"].rsplit("-", 1)[1]
            shards.append(shard)
            self.assertEqual(options["--job-name"], f"screen-shard-{shard}")
            self.assertEqual((options["--cpus-per-task"], options["--mem"], options["--time"]),
                             ("3", "1500M", "30"))
            self.assertIn("--parsable", options)
            self.assertEqual(options["--output"], f"slurm-logs/shard-{shard}-%j.out")
            self.assertIn(f"--target-jobs 'shard:shard={shard}'", script)
            self.assertIn("--allowed-rules 'shard'", script)
            self.assertIn("--tool-arg=--single-primer", script)
            self.assertIn("--tool-arg=--circular=marked", script)
        self.assertEqual(sorted(shards), ["00001", "00002", "00003"])
        self.assertEqual(read(os.path.join(self.dir, "screen-results", "matrix.tsv")),
                         EXPECTED_MATRIX)
        self.assertEqual(len(os.listdir(os.path.join(self.dir, "slurm-logs"))), 3)
        self.assertEqual(len(tool_calls(self.dir)), len(FIXTURE_GENOMES))
        # The job's Snakemake runs the rule on at most the cores the node
        # lets it use (here the test's own machine, which may have only 2).
        threads = min(3, len(os.sched_getaffinity(0)))
        self.assertTrue(all("--single-primer" in c and "--circular=marked" in c and
                            f"--threads={threads}" in c
                            for c in tool_calls(self.dir)), tool_calls(self.dir))


# ---------------------------------------------------------------- real tool

E2E_PANEL = """\
# 16S V4 (degenerate; expected 292 bp, other sizes counted), a plasmid region
# of NTUH-K2044 that MGH78578 shares, and the lambda example's pair.
16S-V4\tGTGYCAGCMGCCGCGGTAA\tGGACTACNVGGGTWTCTAAT\t250\t350
pK2044\tCTGGTCATCAATAACAATCCTG\tGTGGGTATAGCCATGGGAACGG
lambda\tGATGAGTTCGTGTCCGTACAACTGG\tGGTTATCGAAATCAGCCACAGCGCC\t400\t600
"""
E2E_GENOMES = ["Klebs_HS11286.fna.xz", "Klebs_Kp1084.fna.xz", "MGH78578.fna.xz",
               "NTUH-K2044.fna.xz"]
E2E_MIN_PRODUCT = 100


def missing_tool_features(tool):
    """Why the real tool cannot run the workflow yet, or None."""
    if not tool:
        return "no tavo-cli (set TAVO_CLI or put it on PATH)"
    shown = subprocess.run([tool, "run", "--help"], capture_output=True, text=True)
    lacking = [o for o in ("--primers", "--each-record", "--tsv") if o not in shown.stdout]
    if lacking:
        return "tavo-cli run lacks " + ", ".join(lacking)
    with tempfile.TemporaryDirectory() as folder:
        probe = os.path.join(folder, "probe.fa.xz")
        with lzma.open(probe, "wt") as f:
            f.write(">probe\n" + "ACGT" * 100 + "\n")
        tried = subprocess.run([tool, "run", "--primer1", "ACGTACGTACGT", "--primer2",
                                "ACGTACGTACGT", "--template", probe, "--output",
                                os.path.join(folder, "r.txt")], capture_output=True, text=True)
        if tried.returncode != 0:
            return "tavo-cli cannot read xz files: " + tried.stderr.strip().splitlines()[-1]
    return None


def result_rows(path):
    """The product rows of a result file."""
    with open(path, encoding="ascii", newline="") as f:
        lines = f.read().split("\r\n")
    return [line.split("\t") for line in lines[1:lines.index("#")]]


class EndToEnd(unittest.TestCase):
    def test_matrix_agrees_with_separate_runs(self):
        tool = real_tool()
        examples = os.environ.get("TAVO_EXAMPLES") or os.path.join(ROOT, "examples")
        for name in E2E_GENOMES:
            self.assertTrue(os.path.exists(os.path.join(KLEBORATE, name)),
                            f"{KLEBORATE}/{name} is missing: apt-get install kleborate-examples")
        with tempfile.TemporaryDirectory() as folder:
            genomes = [os.path.join(KLEBORATE, n) for n in E2E_GENOMES]
            genomes.append(os.path.join(examples, "lambda.fa"))
            write(os.path.join(folder, "genomes.txt"), "\n".join(genomes) + "\n")
            write(os.path.join(folder, "panel.txt"), E2E_PANEL)
            done = snakemake(folder, "--cores", "2", "--config", "panel=panel.txt",
                             "genomes=genomes.txt", f"tavo_cli={tool}", "shard_size=2",
                             "threads=2", f"min_product={E2E_MIN_PRODUCT}")
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
            out = os.path.join(folder, "screen-results")
            matrix = [line.split("\t") for line in read(os.path.join(out, "matrix.tsv")).splitlines()]
            self.assertEqual(matrix[0], ["pair"] + E2E_GENOMES + ["lambda.fa"])
            pairs = screen.parse_pairs(screen.check_panel(tool, os.path.join(folder, "panel.txt"))[0],
                                       "the pairs")
            total = 0
            for pair, row in zip(pairs, matrix[1:]):
                self.assertEqual(row[0], pair.name)
                low = min(pair.low, E2E_MIN_PRODUCT) if pair.has_range() else E2E_MIN_PRODUCT
                high = max(pair.high, 3200) if pair.has_range() else 3200
                for genome, cell in zip(genomes, row[1:]):
                    result = os.path.join(folder, "separate.txt")
                    alone = subprocess.run(
                        [tool, "run", "--primer1", pair.primer1, "--primer2", pair.primer2,
                         "--each-record", "--min-product", str(low), "--max-product", str(high),
                         "--template", genome, "--output", result], capture_output=True, text=True)
                    self.assertEqual(alone.returncode, 0, alone.stderr)
                    rows = result_rows(result)
                    total += len(rows)
                    expected = f"{len(rows)}:{rows[0][0]}" if rows else "0"
                    self.assertEqual(cell, expected, f"{pair.name} on {genome}")
            products = read(os.path.join(out, "products.tsv")).splitlines()
            self.assertEqual(len(products) - 1, total)
            summary = {line.split("\t")[0]: line.split("\t")
                       for line in read(os.path.join(out, "summary.tsv")).splitlines()[1:]}
            # The 16S pair finds every Klebsiella and not the phage; the lambda
            # pair only the phage, with its one 500 bp product.
            self.assertEqual(summary["16S-V4"][3:5], ["4", "1"])
            self.assertEqual(summary["16S-V4"][6], "lambda.fa")
            self.assertGreater(int(summary["16S-V4"][5]), 0)
            self.assertEqual(summary["lambda"][3:7], ["1", "4", "0", ",".join(E2E_GENOMES)])
            self.assertEqual(matrix[3][-1], "1:1.000000")
            with open(os.path.join(out, "gel.png"), "rb") as f:
                self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")


# ---------------------------------------------------------------- real cluster

# Records, for each tavo-cli run, the CPUs it may run on and its SLURM job,
# then runs the real tavo-cli.
RECORDING_TOOL = """#!/usr/bin/env python3
import json, os, sys
if sys.argv[1:2] == ["run"]:
    with open({calls!r}, "a") as f:
        f.write(json.dumps({{"cpus": sorted(os.sched_getaffinity(0)),
                            "job": os.environ.get("SLURM_JOB_ID"),
                            "cpus_per_task": os.environ.get("SLURM_CPUS_PER_TASK")}}) + "\\n")
os.execv({tool!r}, [{tool!r}] + sys.argv[1:])
"""


class Cluster(unittest.TestCase):
    """The SLURM profile on a real one-node cluster (slurm_cluster.py)."""

    @classmethod
    def setUpClass(cls):
        cls.cluster = slurm_cluster.Cluster()
        cls.cluster.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.cluster.close()

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def folder(self, name):
        """A folder with the panel, the genomes (copies) and their list."""
        folder = os.path.join(self.dir, name)
        examples = os.environ.get("TAVO_EXAMPLES") or os.path.join(ROOT, "examples")
        sources = [os.path.join(KLEBORATE, n) for n in E2E_GENOMES]
        sources.append(os.path.join(examples, "lambda.fa"))
        os.makedirs(os.path.join(folder, "genomes"))
        for source in sources:
            shutil.copy(source, os.path.join(folder, "genomes"))
        write(os.path.join(folder, "genomes.txt"),
              "".join(f"genomes/{os.path.basename(g)}\n" for g in sources))
        write(os.path.join(folder, "panel.txt"), E2E_PANEL)
        return folder

    def config(self, tool):
        return ["--config", "panel=panel.txt", "genomes=genomes.txt", f"tavo_cli={tool}",
                "shard_size=2", f"min_product={E2E_MIN_PRODUCT}"]

    def test_profile_runs_one_job_per_shard_on_its_cpus_and_gives_the_local_results(self):
        tool = real_tool()
        local = self.folder("local")
        done = snakemake(local, "--cores", "2", *self.config(tool), "threads=2")
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

        here = self.folder("cluster")
        calls = os.path.join(here, "calls.jsonl")
        recording = os.path.join(here, "tavo-cli")
        write(recording, RECORDING_TOOL.format(calls=calls, tool=tool))
        os.chmod(recording, 0o755)
        # A truncated xz file: tavo-cli fails on it, its shard fails, the
        # others finish.
        bad = os.path.join(here, "genomes", "MGH78578.fna.xz")
        good = read_bytes(bad)
        with open(bad, "wb") as f:
            f.write(good[:len(good) // 2])
        profile = ["--profile", os.path.join(WORKFLOW, "profiles", "slurm"), "--latency-wait", "5"]
        settings = ["threads=1", "shard_mem_mb=300", "shard_runtime=7"]
        done = snakemake(here, *profile, *self.config(recording), *settings, env=self.cluster.env)
        self.assertNotEqual(done.returncode, 0)
        # Snakemake names the shard's log, which names the genome and holds
        # tavo-cli's message; the job's own output has both too.
        self.assertIn("log: screen-results/logs/shard-00002.log", done.stderr)
        failed = "screen: genome genomes/MGH78578.fna.xz failed (tavo-cli exit status 1)"
        log = read(os.path.join(here, "screen-results", "logs", "shard-00002.log"))
        self.assertIn(failed, log)
        self.assertIn("MGH78578.fna.xz", log.split("$ ", 2)[1].split("\n", 1)[1])
        job_output = [n for n in os.listdir(os.path.join(here, "slurm-logs"))
                      if n.startswith("shard-00002-")]
        self.assertEqual(len(job_output), 1)
        self.assertIn(failed, read(os.path.join(here, "slurm-logs", job_output[0])))
        shards = os.path.join(here, "screen-results", "shards")
        self.assertEqual(sorted(os.listdir(shards)), ["shard-00001.tsv", "shard-00003.tsv"])
        self.assertFalse(os.path.exists(os.path.join(here, "screen-results", "matrix.tsv")))
        first = self.cluster.job_ids()
        self.assertEqual(len(first), 3)
        states = {self.cluster.job(j)["JobName"]: self.cluster.job(j)["JobState"] for j in first}
        self.assertEqual(states, {"screen-shard-00001": "COMPLETED",
                                  "screen-shard-00002": "FAILED",
                                  "screen-shard-00003": "COMPLETED"})

        # Fixed, the rerun submits the failed shard only.
        with open(bad, "wb") as f:
            f.write(good)
        done = snakemake(here, *profile, *self.config(recording), *settings, env=self.cluster.env)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        jobs = self.cluster.job_ids()
        self.assertEqual(len(jobs), 4)
        self.assertEqual(self.cluster.job(jobs[-1])["JobName"], "screen-shard-00002")
        for name in ("products.tsv", "matrix.tsv", "summary.tsv"):
            self.assertEqual(read_bytes(os.path.join(here, "screen-results", name)),
                             read_bytes(os.path.join(local, "screen-results", name)), name)
        for job in jobs:
            fields = self.cluster.job(job)
            self.assertEqual((fields["NumCPUs"], fields["MinMemoryNode"], fields["TimeLimit"]),
                             ("1", "300M", "00:07:00"), fields)
        # Every tavo-cli run ran in a job, on the one CPU of its job, though
        # the node may have more.
        runs = [json.loads(line) for line in read(calls).splitlines()]
        # Five genomes, and the bad one before it failed its shard (the
        # genome after it in that shard was not reached).
        self.assertEqual(len(runs), 5 + 1)
        self.assertEqual({r["job"] for r in runs}, {str(j) for j in jobs})
        self.assertTrue(all(len(r["cpus"]) == 1 and r["cpus_per_task"] == "1" for r in runs),
                        f"{runs} on a node of {self.cluster.cpus} CPUs")


GROUPS = {"Scripts": Scripts, "Local": Local, "Slurm": Slurm, "EndToEnd": EndToEnd,
          "Cluster": Cluster}


def main():
    if len(sys.argv) != 2 or sys.argv[1] not in GROUPS:
        print("usage: test_screen.py " + "|".join(GROUPS), file=sys.stderr)
        return 2
    group = sys.argv[1]
    if group != "Scripts" and not shutil.which("snakemake"):
        print("skipped: snakemake is not installed", file=sys.stderr)
        return SKIP
    if group in ("EndToEnd", "Cluster"):
        why = missing_tool_features(real_tool())
        if why:
            print(f"skipped until tavo-cli has what the workflow uses: {why}", file=sys.stderr)
            return SKIP
    if group == "Cluster":
        why = slurm_cluster.why_unavailable()
        if why:
            print(f"skipped: no SLURM cluster can run here: {why}", file=sys.stderr)
            return SKIP
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(GROUPS[group])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
