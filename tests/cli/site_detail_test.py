#!/usr/bin/env python3
"""Each binding site's detail in the --tsv table, the site filters, the IUPAC
anchor and the alignments, held to independent counts.

The mismatch columns are checked against ipcress (Debian's exonerate) for the
products both tools find on three Klebsiella assemblies, and against a count of
the site's letters made here by the pairing rules the README states (a primer
letter pairs with the template bases its IUPAC code includes; a template letter
other than A, C, G and T pairs with none).

Usage: site_detail_test.py [unittest options]; TAVO_CLI names tavo-cli.
"""
import concurrent.futures
import lzma
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

TAVO_CLI = os.environ.get("TAVO_CLI", "tavo-cli")
IPCRESS = shutil.which("ipcress") or "/usr/bin/ipcress"
KLEBORATE = "/usr/share/doc/kleborate/examples/data"
ASSEMBLIES = ["Klebs_HS11286.fna.xz", "Klebs_Kp1084.fna.xz", "MGH78578.fna.xz"]

# Plain primers (A, C, G and T only): ipcress reads no IUPAC codes.
PLAIN_PANEL = [
    ("VIM", "GATGGTGTTTGGTCGCATA", "CGAATGCGCAGCACCAG"),
    ("KPC", "CGTCTAGTTCTGCTGTCTTG", "CTTGTCATCCTTGTTAGGCG"),
    ("gapA", "TGAAATATGACTCCACTCACGG", "CTTCAGAAGCGGCTTTGATGGCTT"),
    ("V4", "GTGCCAGCAGCCGCGGTAA", "GGACTACCAGGGTATCTAAT"),
]
DEGENERATE_PANEL = [
    ("V4deg", "GTGYCAGCMGCCGCGGTAA", "GGACTACNVGGGTWTCTAAT"),
    ("16S", "AGAGTTTGATCMTGGCTCAG", "GGTTACCTTGTTACGACTT"),
]
# ipcress's bound on mismatches per primer (its time grows fast with it).
IPCRESS_MISMATCHES = 4

CODES = {
    "A": "A", "C": "C", "G": "G", "T": "T", "U": "", "R": "AG", "Y": "CT", "K": "GT",
    "M": "AC", "S": "CG", "W": "AT", "B": "CGT", "D": "AGT", "H": "ACT", "V": "ACG",
    "N": "ACGT",
}
COMPLEMENT = str.maketrans("ACGTURYKMSWBDHVN", "TGCAAYRMKSWVHDBN")


def reverse_complement(s):
    return s.translate(COMPLEMENT)[::-1]


def pairs(primer_letter, template_letter):
    return template_letter in "ACGT" and template_letter in CODES[primer_letter]


def mismatch_places(primer, window, downstream):
    """Places from the primer's 3' end (1: the 3' base) where the primer as
    entered does not pair with the strand it binds. Upstream the primer reads
    as the window; downstream as the window's reverse complement."""
    strand = reverse_complement(window) if downstream else window
    n = min(len(primer), len(strand))
    return [n - i for i in range(n - 1, -1, -1) if not pairs(primer[i], strand[i])]


def places_text(places):
    return ",".join(map(str, places)) if places else "-"


def run(args, **kw):
    return subprocess.run([TAVO_CLI] + args, capture_output=True, text=True, **kw)


def read_tsv(path):
    with open(path) as f:
        lines = f.read().split("\n")
    header = lines[0].split("\t")
    return [dict(zip(header, line.split("\t"))) for line in lines[1:] if line]


def write_panel(path, panel):
    with open(path, "w") as f:
        for name, p1, p2 in panel:
            f.write(f"{name}\t{p1}\t{p2}\n")


def primers_of(row, panel):
    """The primers at the row's upstream and downstream sites, as entered."""
    p = {name: (p1, p2) for name, p1, p2 in panel}[row["pair"]]
    up, down = row["direction"].split("->")
    return p[int(up) - 1], p[int(down) - 1]


def need_data(test):
    missing = [a for a in ASSEMBLIES if not os.path.exists(os.path.join(KLEBORATE, a))]
    if missing:
        test.skipTest(f"kleborate-examples is not installed ({KLEBORATE}/{missing[0]} is "
                      "missing: apt-get install kleborate-examples)")


class Tables(unittest.TestCase):
    """One run of each panel over the three assemblies, shared by the tests."""

    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="site-detail-")
        cls.genomes = [os.path.join(KLEBORATE, a) for a in ASSEMBLIES]
        cls.tables = {}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def table(self, panel, extra=()):
        key = (tuple(panel), tuple(extra))
        if key not in self.tables:
            n = len(self.tables)
            write_panel(os.path.join(self.dir, f"panel{n}.txt"), panel)
            tsv = os.path.join(self.dir, f"t{n}.tsv")
            done = run(["run", "-q", "--primers", os.path.join(self.dir, f"panel{n}.txt"),
                        "--each-record", "--tsv", tsv, *extra, *self.genomes])
            self.assertEqual(done.returncode, 0, done.stderr)
            self.tables[key] = read_tsv(tsv)
        return self.tables[key]


class SiteColumns(Tables):
    def test_columns_equal_a_count_by_the_pairing_rules(self):
        need_data(self)
        for panel in (PLAIN_PANEL, DEGENERATE_PANEL):
            rows = self.table(panel)
            self.assertGreater(len(rows), 10)
            with_mismatches = 0
            for row in rows:
                up, down = primers_of(row, panel)
                ups = mismatch_places(up, row["upstream_site"], False)
                downs = mismatch_places(down, row["downstream_site"], True)
                where = f"{row['pair']} {row['record_id']}:{row['start']}-{row['end']}"
                self.assertEqual(row["up_mismatches"], str(len(ups)), where)
                self.assertEqual(row["down_mismatches"], str(len(downs)), where)
                self.assertEqual(row["up_mismatch_at"], places_text(ups), where)
                self.assertEqual(row["down_mismatch_at"], places_text(downs), where)
                with_mismatches += bool(ups or downs)
            self.assertGreater(with_mismatches, 0, "the panel must give sites that mismatch")

    def test_mismatch_counts_equal_ipcress_on_every_shared_product(self):
        need_data(self)
        if not os.access(IPCRESS, os.X_OK):
            self.skipTest("ipcress is not installed (apt-get install exonerate)")
        rows = self.table(PLAIN_PANEL)
        experiments = os.path.join(self.dir, "panel.ipcress")
        with open(experiments, "w") as f:
            for name, p1, p2 in PLAIN_PANEL:
                f.write(f"{name} {p1} {p2} 1 4000\n")

        def ipcress(genome):
            plain = os.path.join(self.dir, os.path.basename(genome)[:-3])
            with lzma.open(genome) as src, open(plain, "wb") as dst:
                shutil.copyfileobj(src, dst)
            done = subprocess.run([IPCRESS, "-m", str(IPCRESS_MISMATCHES), "-p", "FALSE", "-P",
                                   "FALSE", experiments, plain], capture_output=True, text=True)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout

        with concurrent.futures.ThreadPoolExecutor(len(self.genomes)) as pool:
            outputs = list(pool.map(ipcress, self.genomes))
        # ipcress: SEQ:filter ID LENGTH PRIMER START MISMATCHES PRIMER START MISMATCHES KIND,
        # the left site first, starts 0-based.
        theirs = {}
        for out in outputs:
            for line in out.splitlines():
                f = line.split()
                if len(f) != 11 or f[0] != "ipcress:":
                    continue
                record = f[1].split(":")[0]
                length = int(f[3])
                start = int(f[5]) + 1
                names = {"A": "1", "B": "2"}
                theirs[(f[2], record, start, start + length - 1)] = (
                    f"{names[f[4]]}->{names[f[7]]}", int(f[6]), int(f[9]))
        ours = {(r["pair"], r["record_id"], int(r["start"]), int(r["end"])): r for r in rows}
        shared = sorted(set(ours) & set(theirs))
        self.assertGreater(len(shared), 5)
        for key in shared:
            r = ours[key]
            direction, left, right = theirs[key]
            self.assertEqual(r["direction"], direction, key)
            self.assertEqual((int(r["up_mismatches"]), int(r["down_mismatches"])), (left, right), key)
        # Every product of ours within ipcress's bound is one of its products too.
        for key, r in ours.items():
            if max(int(r["up_mismatches"]), int(r["down_mismatches"])) <= IPCRESS_MISMATCHES:
                self.assertIn(key, theirs, "a product within ipcress's mismatch bound")
        print(f"\nproducts: shared {len(shared)}, only tavo-cli {len(set(ours) - set(theirs))}, "
              f"only ipcress {len(set(theirs) - set(ours))}", file=sys.stderr)


class Filters(Tables):
    def test_filters_drop_exactly_the_products_the_columns_show(self):
        need_data(self)
        everything = self.table(PLAIN_PANEL)

        def keeps(row, most, clean):
            for side in ("up", "down"):
                count = int(row[f"{side}_mismatches"])
                places = [int(p) for p in row[f"{side}_mismatch_at"].split(",") if p != "-"]
                if most is not None and count > most:
                    return False
                if clean and places and places[0] <= clean:
                    return False
            return True

        cases = [
            ("no mismatch at all", ["--max-mismatches", "0"], 0, 0),
            ("at most 2 per site", ["--max-mismatches", "2"], 2, 0),
            ("at most 6 per site", ["--max-mismatches", "6"], 6, 0),
            ("clean 3' base", ["--clean-3prime", "1"], None, 1),
            ("clean last 5", ["--clean-3prime", "5"], None, 5),
            ("both", ["--max-mismatches", "4", "--clean-3prime", "3"], 4, 3),
            ("a bound above every site", ["--max-mismatches", "100000"], 100000, 0),
        ]
        sizes = set()
        for what, options, most, clean in cases:
            with self.subTest(what):
                kept = self.table(PLAIN_PANEL, options)
                expected = [r for r in everything if keeps(r, most, clean)]
                self.assertEqual(kept, expected)
                sizes.add(len(kept))
        self.assertGreater(len(sizes), 3, "the cases must drop different products")

    def test_every_output_and_count_agrees(self):
        need_data(self)
        write_panel(os.path.join(self.dir, "vim.txt"), PLAIN_PANEL[:1])
        base = ["run", "-q", "--primers", os.path.join(self.dir, "vim.txt"), "--each-record"]
        genome = self.genomes[0]
        for options, products in ((["--max-mismatches", "5"], 1), (["--max-mismatches", "4"], 0),
                                  (["--clean-3prime", "2"], 0), ([], 1)):
            with self.subTest(" ".join(options) or "no filter"):
                out = os.path.join(self.dir, "out")
                shutil.rmtree(out, ignore_errors=True)
                args = base + options + ["--max-product", "500", "--output-dir", out,
                                         "--tsv", out + ".tsv", "--bed", out + ".bed",
                                         "--fasta", out + ".fa", "--alignments", out + ".aln",
                                         genome]
                done = run(args)
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(os.path.join(out, "VIM.txt"), newline="") as f:
                    result = f.read()
                self.assertIn(f"Pn: {products}\r\n", result)
                self.assertEqual(len(read_tsv(out + ".tsv")), products)
                with open(out + ".bed") as f:
                    self.assertEqual(len(f.read().splitlines()), products)
                with open(out + ".fa") as f:
                    self.assertEqual(sum(l.startswith(">") for l in f), products)
                with open(out + ".aln") as f:
                    self.assertEqual(sum(l.startswith(">") for l in f), products)

    def test_the_dialogs_steps_filter_too(self):
        need_data(self)
        # One pair with a result file only, a one-record file read whole: the
        # run goes by the dialog's steps.
        genome = self.genomes[1]
        name, p1, p2 = PLAIN_PANEL[0]
        for options, products in (([], 1), (["--max-mismatches", "5"], 1),
                                  (["--max-mismatches", "4"], 0), (["--clean-3prime", "2"], 0)):
            with self.subTest(" ".join(options) or "no filter"):
                out = os.path.join(self.dir, "steps.txt")
                done = run(["run", "-q", "--primer1", p1, "--primer2", p2, "--max-product", "500",
                            "--output", out, *options, genome])
                self.assertEqual(done.returncode, 0, done.stderr)
                with open(out, newline="") as f:
                    self.assertIn(f"Pn: {products}\r\n", f.read())

    def test_values_are_checked_by_run_and_check(self):
        for option, value, message in (
                ("--max-mismatches", "x", "--max-mismatches takes a whole number from 0 to 100000"),
                ("--max-mismatches", "-1", "--max-mismatches takes a whole number from 0"),
                ("--max-mismatches", "100001", "not \"100001\""),
                ("--clean-3prime", "0", "--clean-3prime takes a whole number from 1 to 100000"),
                ("--clean-3prime", "2.5", "not \"2.5\""),
                ("--anchor", "loose", "--anchor takes \"exact\" or \"iupac\", not \"loose\"")):
            with self.subTest(f"{option} {value}"):
                checked = run(["check", option, value])
                self.assertEqual(checked.returncode, 2)
                self.assertIn(message, checked.stderr)
                ran = run(["run", "--primer1", "ACGT", "--primer2", "ACGT", "--output",
                           os.path.join(self.dir, "never.txt"), option, value, "missing.fa"])
                self.assertEqual(ran.returncode, 2)
                self.assertIn(message, ran.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "never.txt")))
        for option, value in (("--max-mismatches", "0"), ("--clean-3prime", "100000"),
                              ("--anchor", "iupac"), ("--anchor", "exact")):
            self.assertEqual(run(["check", option, value]).returncode, 0)


class Anchor(Tables):
    def test_a_degenerate_3prime_base_binds_under_iupac_only(self):
        need_data(self)
        # 27F with its 3' G made K (G or T), and 1492R.
        panel = [("16S", "AGAGTTTGATCMTGGCTCAK", "GGTTACCTTGTTACGACTT")]
        exact = self.table(panel, ["--max-product", "2000"])
        self.assertEqual(exact, [], "the exact rule takes K only on a template K")
        iupac = self.table(panel, ["--max-product", "2000", "--anchor", "iupac"])
        operons = [r for r in iupac if r["up_mismatches"] == r["down_mismatches"] == "0"]
        # The 16S genes of the three assemblies, each about 1500 bp.
        self.assertGreaterEqual(len(operons), 3 * 7)
        for r in operons:
            self.assertIn(int(r["length"]), range(1490, 1510))
        # The same sites as the primer ending in its real base.
        plain = self.table([("16S", "AGAGTTTGATCMTGGCTCAG", "GGTTACCTTGTTACGACTT")],
                           ["--max-product", "2000"])
        key = lambda r: (r["record_id"], r["start"], r["end"])
        self.assertEqual({key(r) for r in operons},
                         {key(r) for r in plain if r["up_mismatches"] == r["down_mismatches"] == "0"})


class Alignments(Tables):
    def test_marks_show_the_pairing_positions(self):
        need_data(self)
        write_panel(os.path.join(self.dir, "deg.txt"), DEGENERATE_PANEL)
        aln = os.path.join(self.dir, "a.aln")
        done = run(["run", "-q", "--primers", os.path.join(self.dir, "deg.txt"), "--each-record",
                    "--alignments", aln, self.genomes[0]])
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(aln) as f:
            blocks = [b for b in f.read().split("\n\n") if b]
        rows = [r for r in self.table(DEGENERATE_PANEL) if r["file"] == self.genomes[0]]
        self.assertEqual(len(blocks), len(rows))
        for block, row in zip(blocks, rows):
            lines = block.split("\n")
            self.assertTrue(lines[0].startswith(">" + row["pair"]), lines[0])
            self.assertIn(f"{row['record_id']}:{row['start']}-{row['end']}", lines[0])
            for at, side in ((2, "up"), (5, "down")):
                primer_line, marks, template_line = lines[at:at + 3]
                left = primer_line.index("5' ") + 3
                primer = primer_line[left:primer_line.index(" 3'", left)]
                strand = template_line[left:left + len(primer)]
                self.assertEqual(template_line[left - 3:left], "5' ")
                marked = marks[left:].ljust(len(primer))
                for i, (p, t) in enumerate(zip(primer, strand)):
                    self.assertEqual(marked[i] == "|", pairs(p, t), block)
                self.assertEqual(marked.count(" "), int(row[f"{side}_mismatches"]), block)
                self.assertIn(f"mismatches {row[side + '_mismatches']}", template_line)

    def test_alignments_take_part_in_the_output_checks(self):
        lambda_fa = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..",
                                 "examples", "lambda.fa")
        pair = ["run", "--primer1", "GATGAGTTCGTGTCCGTACAACTGG", "--primer2",
                "GGTTATCGAAATCAGCCACAGCGCC"]
        tsv = os.path.join(self.dir, "x.tsv")
        for what, options, status, message in (
                ("the same file as the TSV", ["--alignments", tsv], 2,
                 "it is the TSV file"),
                ("the template", ["--alignments", lambda_fa], 2,
                 "an output may not replace an input"),
                ("a folder that is not there",
                 ["--alignments", os.path.join(self.dir, "none", "a.aln")], 1,
                 "its folder does not exist"),
                ("two outputs on standard output", ["--alignments", "-", "--fasta", "-"], 2,
                 "only one output can go to standard output")):
            with self.subTest(what):
                done = run(pair + ["--tsv", tsv] + options + [lambda_fa])
                self.assertEqual(done.returncode, status, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(tsv), "no output is written when one cannot be")


if __name__ == "__main__":
    unittest.main()
