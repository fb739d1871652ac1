#!/usr/bin/env bash
# The screen workflow at scale on a one-node SLURM cluster started here
# (tests/workflows/slurm_cluster.py): COUNT genomes (default 1,000), copies
# of three Klebsiella assemblies of Debian's kleborate-examples with seeded
# changes (bench/cluster/make_genomes.py, gzip), a 100-pair panel cut from
# Kp1084 (bench/panel/make_panel.py), shards of SHARD genomes (default 100),
# THREADS per job (default 4), through workflows/screen/profiles/slurm.
#
#   bash bench/cluster/run.sh [COUNT] [SHARD] [THREADS]
#
# Needs root (the cluster's daemons). Prints the wall time of the whole run,
# the jobs, per job its time in SLURM (start to end), the shard step's own
# time and peak memory (Snakemake's benchmark: files, max_rss), and the
# scheduling overhead per job: the time in SLURM less the step's own (the
# job's Snakemake start) and the wait from submission to start. A benchmark,
# not a test. TAVO_CLI=PATH uses another tavo-cli than build-bench's.
set -euo pipefail
cd "$(dirname "$0")/../.."
COUNT="${1:-1000}"
SHARD="${2:-100}"
THREADS="${3:-4}"
ROOT=$PWD
bash scripts/install-deps.sh build-essential cmake ninja-build pkg-config zlib1g-dev liblzma-dev \
  libbz2-dev libzstd-dev libisal-dev libgtest-dev libgmock-dev qt6-base-dev libgl-dev \
  snakemake python3-matplotlib python3-jsonschema kleborate-examples \
  slurm-wlm slurmctld slurmd slurm-client munge
if [ -z "${TAVO_CLI:-}" ]; then
  cmake -S . -B build-bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build-bench --target tavo-cli >/dev/null
  TAVO_CLI=$ROOT/build-bench/cli/tavo-cli
fi
DATA=/usr/share/doc/kleborate/examples/data
WORK=$ROOT/build-bench/cluster
mkdir -p "$WORK"
if [ ! -f "$WORK/genomes-$COUNT.done" ]; then
  rm -rf "$WORK/genomes" "$WORK/genomes.txt"
  /usr/bin/python3 bench/cluster/make_genomes.py "$WORK" "$COUNT" 1 \
    "$DATA/Klebs_HS11286.fna.xz" "$DATA/Klebs_Kp1084.fna.xz" "$DATA/MGH78578.fna.xz"
  touch "$WORK/genomes-$COUNT.done"
fi
xz -dc "$DATA/Klebs_Kp1084.fna.xz" > "$WORK/Kp1084.fa"
/usr/bin/python3 bench/panel/make_panel.py "$WORK/Kp1084.fa" "$WORK/panel" 100 1
rm -rf "$WORK/run"
mkdir -p "$WORK/run"
TAVO_CLI="$TAVO_CLI" WORK="$WORK" COUNT="$COUNT" SHARD="$SHARD" THREADS="$THREADS" \
  /usr/bin/python3 - <<'PY'
import csv, datetime, json, os, subprocess, sys, time
sys.path.insert(0, os.path.join(os.getcwd(), "tests", "workflows"))
import slurm_cluster

work, count, shard, threads = (os.environ["WORK"], int(os.environ["COUNT"]),
                               int(os.environ["SHARD"]), int(os.environ["THREADS"]))
run = os.path.join(work, "run")
workflow = os.path.join(os.getcwd(), "workflows", "screen")
with slurm_cluster.Cluster() as cluster:
    command = ["snakemake", "--snakefile", os.path.join(workflow, "Snakefile"),
               "--profile", os.path.join(workflow, "profiles", "slurm"), "--latency-wait", "5",
               "--config", f"panel={work}/panel/panel.txt", f"genomes={work}/genomes.txt",
               f"tavo_cli={os.environ['TAVO_CLI']}", f"shard_size={shard}", f"threads={threads}",
               "gel=false"]
    start = time.monotonic()
    done = subprocess.run(command, cwd=run, env=cluster.env, capture_output=True, text=True)
    wall = time.monotonic() - start
    if done.returncode != 0:
        sys.exit(done.stderr[-3000:])
    jobs = [cluster.job(j) for j in cluster.job_ids()]
    cpus, memory = cluster.cpus, cluster.memory_mb

def stamp(text):
    return datetime.datetime.fromisoformat(text).timestamp()

rows = []
for j in jobs:
    name = j["JobName"].split("-")[-1]
    with open(os.path.join(run, "screen-results", "benchmarks", f"shard-{name}.tsv")) as f:
        bench = next(csv.DictReader(f, delimiter="\t"))
    in_slurm = stamp(j["EndTime"]) - stamp(j["StartTime"])
    rows.append((name, stamp(j["StartTime"]) - stamp(j["SubmitTime"]), in_slurm,
                 float(bench["s"]), float(bench["max_rss"])))
mean = lambda xs: sum(xs) / len(xs)
print(f"{count} genomes, shards of {shard}, {threads} threads a job, node of {cpus} CPUs "
      f"and {memory} MB; load before the run: {os.getloadavg()[0]:.1f}")
print(f"wall time of the whole run: {wall:.0f} s; jobs: {len(jobs)}")
print("| shard | wait to start (s) | in SLURM (s) | shard step (s) | overhead (s) | peak memory (MB) |")
print("|---|---|---|---|---|---|")
for name, wait, in_slurm, step, rss in rows:
    print(f"| {name} | {wait:.0f} | {in_slurm:.0f} | {step:.1f} | {in_slurm - step:.1f} | {rss:.0f} |")
print(f"| mean | {mean([r[1] for r in rows]):.0f} | {mean([r[2] for r in rows]):.1f} | "
      f"{mean([r[3] for r in rows]):.1f} | {mean([r[2] - r[3] for r in rows]):.1f} | "
      f"{max(r[4] for r in rows):.0f} (largest) |")
work_s = sum(r[3] for r in rows)
print(f"shard steps' total {work_s:.0f} s = {work_s / count:.3f} s a genome on {threads} threads")
with open(os.path.join(run, "screen-results", "summary.tsv")) as f:
    hits = [line.split("\t")[3] for line in f.read().splitlines()[1:]]
print(f"pairs: {len(hits)}; genomes hit per pair: min {min(map(int, hits))}, max {max(map(int, hits))}")
PY
