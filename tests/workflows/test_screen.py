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
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from screen_support import (copy_fixture_genomes, DATA, EXPECTED_MATRIX, EXPECTED_SUMMARY, fake_env,
    FAKE_SBATCH, FAKE_TOOL, FIXTURE_GENOMES, KLEBORATE, missing_tool_features, read, read_bytes,
    real_gel, real_tool, result_rows, ROOT, screen, SKIP, slurm_cluster, snakemake, template_of,
    tool_calls, WORKFLOW, write)
from test_screen_scripts import Scripts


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
