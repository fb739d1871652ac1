"""The Scripts group of test_screen.py: the steps of the screen workflow's
scripts/screen.py on fixtures."""

import os
import subprocess
import sys
import tempfile
import unittest

from screen_support import (copy_fixture_genomes, DATA, EXPECTED_MATRIX, EXPECTED_SUMMARY, fake_env,
    FAKE_TOOL, fixture_rows, product_columns, read, real_tool, row_of, run_script, screen, SCRIPT,
    template_of, tool_calls, write)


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
