"""What the screen workflow's tests share: the paths, the fixture and its
expected tables, and helpers to run the scripts, snakemake and tavo-cli."""

import json
import lzma
import os
import shutil
import subprocess
import sys
import tempfile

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
import slurm_cluster  # noqa: E402,F401  (the cluster tests take it from here)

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


def snakemake(folder, *args, env=None):
    return subprocess.run(["snakemake", "--snakefile", SNAKEFILE, *args], cwd=folder,
                          capture_output=True, text=True, env=env)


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
