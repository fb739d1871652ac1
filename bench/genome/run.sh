#!/usr/bin/env bash
# Reading a human-sized genome: 25 records, 3.09 Gbp, plain and gzip.
#
#   bash bench/genome/run.sh [RUNS]       (default 3 runs per measurement)
#
# Builds in release mode (build-bench/), installs the peers from Debian,
# makes the genome once and keeps it under build-bench/genome/ (about 6.5 GB
# with the gzip copies and the 1.6 GB single record; refuses to start with
# less than 12 GB free), then prints one Markdown table per file: median wall
# time (hyperfine) and peak memory (/usr/bin/time) of tavo-cli with
# --each-record on one and on all threads, ipcress (one run), one pass over
# the file, cat and zcat; each time also as a ratio to the single pass (plain
# file) and to zcat (gzip file). Single-threaded programs are pinned to one
# processor with taskset. A row whose tavo-cli option is missing from this
# build is shown as not run. Not part of the tests. TAVO_CLI=PATH times
# another tavo-cli instead of the one built here.
#
# The genome: pieces of the Klebsiella assemblies of Debian's
# kleborate-examples and kaptive-example with random substitutions and small
# indels (seeded: the same file on every machine), chromosome-sized records,
# lines of 60 bases (bench/genome/make_genome.cpp).
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS="${1:-3}"

B=build-bench
G="$B/genome"
mkdir -p "$G"
free_kb=$(df --output=avail -k "$G" | tail -1)
have_genome=0
[ -s "$G/human.fa" ] && [ -s "$G/human.fa.gz" ] && [ -s "$G/single.fa" ] && [ -s "$G/single.fa.gz" ] && have_genome=1
if [ "$have_genome" = 0 ] && [ "$free_kb" -lt $((12 * 1000 * 1000)) ]; then
  echo "Only $((free_kb / 1000 / 1000)) GB are free under $G; the genome benchmark needs 12 GB. Nothing was made." >&2
  exit 1
fi

bash scripts/install-deps.sh build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev \
  zlib1g-dev qt6-base-dev libgl-dev libbenchmark-dev hyperfine time python3 exonerate pigz xz-utils \
  kleborate-examples kaptive-example

cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_BENCH=ON -DTAVO_BUILD_TESTS=ON >/dev/null
cmake --build "$B" --target tavo-cli single_pass tavo_make_genome >/dev/null
CLI="${TAVO_CLI:-$B/cli/tavo-cli}"
PASS="$B/bench/speed/single_pass"
SCRATCH="$G"
# shellcheck source=../common.sh
source bench/common.sh

if [ "$have_genome" = 0 ]; then
  mkdir -p "$G/sources"
  for f in /usr/share/doc/kleborate/examples/data/*.fna.xz; do
    xz -dc "$f" > "$G/sources/$(basename "$f" .xz)"
  done
  for f in /usr/share/doc/kaptive/examples/*.fasta.gz; do
    zcat "$f" > "$G/sources/$(basename "$f" .gz)"
  done
  echo "Making the genome (3.1 GB) and a 1.6 GB single record..." >&2
  start=$SECONDS
  "$B/bench/genome/tavo_make_genome" --seed 1 "$G/human.fa" "$G"/sources/*
  "$B/bench/genome/tavo_make_genome" --seed 2 --single 1573770000 "$G/single.fa" "$G"/sources/*
  echo "  made in $((SECONDS - start)) s; compressing with pigz..." >&2
  pigz -p "$CORES" -6 -c "$G/human.fa" > "$G/human.fa.gz.partial" && mv "$G/human.fa.gz.partial" "$G/human.fa.gz"
  pigz -p "$CORES" -6 -c "$G/single.fa" > "$G/single.fa.gz.partial" && mv "$G/single.fa.gz.partial" "$G/single.fa.gz"
  echo "  all made in $((SECONDS - start)) s" >&2
fi

P1=AGAGTTTGATCMTGGCTCAG
P2=GGTTACCTTGTTACGACTT
echo "16S $P1 $P2 200 3200" > "$G/ipcress.exp"
OUT="$G/out"
EACH=""
has_option "$CLI" --each-record && EACH=--each-record

# measure_genome NAME TAVO_RUNS [OPTION]: the rows of NAME.fa and
# NAME.fa.gz; tavo-cli (with OPTION) only when TAVO_RUNS is 1.
measure_genome() {
  local genome="$1" with_tavo="$2" option="${3:-}" kind f
  for kind in plain gzip; do
    f="$G/$genome.fa"
    [ "$kind" = gzip ] && f="$f.gz"
    run_row "$genome|$kind|pass" "$RUNS" $ONE "$PASS" "$f"
    run_row "$genome|$kind|cat" "$RUNS" $ONE cat "$f"
    if [ "$kind" = gzip ]; then run_row "$genome|$kind|zcat" "$RUNS" $ONE zcat "$f"; else skip_row "$genome|$kind|zcat"; fi
    if [ "$with_tavo" = 1 ]; then
      run_row "$genome|$kind|tavo1" "$RUNS" $ONE "$CLI" run $option --primer1 $P1 --primer2 $P2 \
        --template "$f" --output "$OUT.$genome.$kind.1" --threads 1
      run_row "$genome|$kind|tavoN" "$RUNS" $ALL "$CLI" run $option --primer1 $P1 --primer2 $P2 \
        --template "$f" --output "$OUT.$genome.$kind.N" --threads "$CORES"
      cmp -s "$OUT.$genome.$kind.1" "$OUT.$genome.$kind.N" ||
        echo "WARNING: 1 thread and $CORES threads wrote different files ($genome, $kind)" >&2
    else
      skip_row "$genome|$kind|tavo1"
      skip_row "$genome|$kind|tavoN"
    fi
  done
  [ "$with_tavo" = 0 ] || cmp -s "$OUT.$genome.plain.1" "$OUT.$genome.gzip.1" ||
    echo "WARNING: the plain and the gzip file gave different results ($genome)" >&2
}

# The 25-record genome: tavo-cli needs --each-record for it (each record a
# template of its own; without it a file this size is refused).
measure_genome human "$([ -n "$EACH" ] && echo 1 || echo 0)" $EACH
# ipcress reads the plain file only; it is slow, so it runs once.
MEASURE_OUT="$G/ipcress.out" run_row "human|plain|ipcress" 1 $ONE ipcress -i "$G/ipcress.exp" -s "$G/human.fa" -m 3 -p false
skip_row "human|gzip|ipcress"
# The 1.6 GB single record: a template tavo-cli reads without options.
measure_genome single 1

products() { [ -s "$1" ] && sed -n 's/^Pn: //p' "$1" || echo "—"; }
echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $CORES cores; medians of $RUNS runs (ipcress: one run)"
echo "Primers $P1 / $P2 (16S), default settings; ipcress -i EXP -s FILE -m 3 -p false (EXP: 16S P1 P2 200 3200)"
for genome in human single; do
  echo
  if [ "$genome" = human ]; then
    echo "Genome: 25 records, $(stat -c %s "$G/human.fa") bytes plain, $(stat -c %s "$G/human.fa.gz") bytes gzip (pigz -6)"
  else
    echo "Single record: $(stat -c %s "$G/single.fa") bytes plain, $(stat -c %s "$G/single.fa.gz") bytes gzip (pigz -6)"
  fi
  echo
  table_head plain pass gzip zcat
  for entry in "pass|single pass (bench/speed/single_pass)" "cat|cat F > /dev/null" "zcat|zcat F > /dev/null" \
      "tavo1|tavo-cli, 1 thread" "tavoN|tavo-cli, $CORES threads" "ipcress|ipcress -m 3, one run"; do
    IFS='|' read -r key name <<<"$entry"
    [ "$genome" = single ] && [ "$key" = ipcress ] && continue
    [ "$genome" = human ] && [ "${key:0:4}" = tavo ] && name="$name, --each-record"
    table_row "$name" "${T[$genome|plain|$key]}" "${T[$genome|plain|pass]}" "${M[$genome|plain|$key]}" \
      "${T[$genome|gzip|$key]}" "${T[$genome|gzip|zcat]}" "${M[$genome|gzip|$key]}"
  done
  echo
  if [ "$genome" = human ]; then
    [ -n "$EACH" ] || echo "tavo-cli rows not run: this tavo-cli has no --each-record (a 3.1 GB file is refused without it)."
    echo "ipcress reads plain files only; products: ipcress $(grep -c '^ipcress:' "$G/ipcress.out" || true), tavo-cli $(products "$OUT.human.plain.1")"
    [ "${T[human|plain|ipcress]}" = - ] || [ "${T[human|plain|tavo1]:--}" = - ] ||
      echo "ipcress / tavo-cli --each-record on 1 thread: $(python3 -c "print(f'{${T[human|plain|ipcress]} / ${T[human|plain|tavo1]}:.1f}')")"
  else
    echo "products: tavo-cli $(products "$OUT.single.plain.1")"
  fi
done
