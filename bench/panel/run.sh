#!/usr/bin/env bash
# A panel of 100 primer pairs against one 5.4 Mbp genome.
#
#   bash bench/panel/run.sh [RUNS]        (default 5 runs per measurement)
#
# Builds in release mode (build-bench/), installs the peers from Debian and
# cuts 100 pairs from the genome's own sequence (bench/panel/make_panel.py,
# seeded), written as a tavo-cli panel, an ipcress experiment file, a
# primersearch pairs file and a re-PCR STS file under build-bench/panel/.
# Prints one Markdown table: median wall time (hyperfine) and peak memory
# (/usr/bin/time) of tavo-cli --primers on one and on all threads, 100
# separate tavo-cli runs (a shell loop, its total), ipcress with the 100
# experiments, primersearch with the 100 pairs, re-PCR's index build and its
# lookups, and one pass over the genome file; each time also as a ratio to
# the single pass; and the products each tool found, with the pairs whose own
# product (the stretch the pair was cut from) is missing. Single-threaded
# programs are pinned to one processor with taskset. A row whose tavo-cli
# option is missing from this build is shown as not run. Not part of the
# tests. TAVO_CLI=PATH times another tavo-cli instead of the one built here.
#
# Genome: Klebsiella pneumoniae 1084 (Klebs_Kp1084.fna.xz of Debian's
# kleborate-examples, one record of 5,386,705 bases).
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS="${1:-5}"

bash scripts/install-deps.sh build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev \
  zlib1g-dev qt6-base-dev libgl-dev libbenchmark-dev hyperfine time python3 exonerate emboss \
  ncbi-epcr xz-utils kleborate-examples

B=build-bench
cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_BENCH=ON -DTAVO_BUILD_TESTS=ON >/dev/null
cmake --build "$B" --target tavo-cli single_pass >/dev/null
CLI="${TAVO_CLI:-$(pwd)/$B/cli/tavo-cli}"
PASS="$B/bench/speed/single_pass"
P="$(pwd)/$B/panel"
SCRATCH="$P"
# shellcheck source=../common.sh
source bench/common.sh

mkdir -p "$P"
GENOME="$P/kp1084.fa"
[ -s "$GENOME" ] || xz -dc /usr/share/doc/kleborate/examples/data/Klebs_Kp1084.fna.xz > "$GENOME"
python3 bench/panel/make_panel.py "$GENOME" "$P" 100 1

# The 100 separate runs, one script per thread count; the index build of
# re-PCR (two programs) as one script.
for threads in 1 "$CORES"; do
  mkdir -p "$P/separate.$threads"
  grep -v '^#' "$P/panel.txt" | while read -r name p1 p2 _; do
    echo "\"$CLI\" run --primer1 $p1 --primer2 $p2 --template \"$GENOME\" --output \"$P/separate.$threads/$name.txt\" --threads $threads 2>/dev/null"
  done > "$P/separate.$threads.sh"
done
cat > "$P/repcr-index.sh" <<EOF
famap -tN -b "$P/kp.famap" "$GENOME" >/dev/null 2>&1
fahash -b "$P/kp.hash" -w 12 -f3 "$P/kp.famap" >/dev/null 2>&1
EOF

declare -A C
counted() {  # KEY TOOL FILE...: the products of the row's run
  local key="$1"
  shift
  if [ "${T[$key]}" = - ]; then C["$key"]="failed"; else C["$key"]=$(python3 bench/panel/count_products.py "$P" "$@"); fi
}

run_row pass "$RUNS" $ONE "$PASS" "$GENOME"
C[pass]="—"
if has_option "$CLI" --primers; then
  for threads in 1 "$CORES"; do
    pin=$ONE
    [ "$threads" = 1 ] || pin=$ALL
    rm -rf "$P/panel.$threads"
    mkdir -p "$P/panel.$threads"
    run_row "panel$threads" "$RUNS" $pin "$CLI" run --primers "$P/panel.txt" --template "$GENOME" \
      --output-dir "$P/panel.$threads" --threads "$threads"
    counted "panel$threads" tavo "$P/panel.$threads"/*
  done
  diff -rq "$P/panel.1" "$P/panel.$CORES" >/dev/null ||
    echo "WARNING: --primers on 1 and on $CORES threads wrote different files" >&2
  # The panel's products as one table, without the 100 result files (and
  # their flushes to the disk): the output most like the peers' one stream.
  run_row "tsv$CORES" "$RUNS" $ALL "$CLI" run --primers "$P/panel.txt" --template "$GENOME" \
    --tsv "$P/panel.tsv" --threads "$CORES"
  C["tsv$CORES"]="$(($(wc -l < "$P/panel.tsv") - 1)) products (table rows)"
else
  skip_row panel1; C[panel1]="not run"
  skip_row "panel$CORES"; C["panel$CORES"]="not run"
  skip_row "tsv$CORES"; C["tsv$CORES"]="not run"
fi
for threads in 1 "$CORES"; do
  pin=$ONE
  [ "$threads" = 1 ] || pin=$ALL
  run_row "separate$threads" "$RUNS" $pin bash "$P/separate.$threads.sh"
  counted "separate$threads" tavo "$P/separate.$threads"/*.txt
done
MEASURE_OUT="$P/ipcress.out" run_row ipcress 1 $ONE ipcress -i "$P/ipcress.exp" -s "$GENOME" -m 3 -p false
[ "$RUNS" -le 1 ] || run_row ipcress "$RUNS" $ONE ipcress -i "$P/ipcress.exp" -s "$GENOME" -m 3 -p false
counted ipcress ipcress "$P/ipcress.out"
run_row primersearch "$(( RUNS < 3 ? RUNS : 3 ))" $ONE primersearch -seqall "$GENOME" -infile "$P/primersearch.pairs" \
  -mismatchpercent 15 -outfile "$P/primersearch.out" -auto
counted primersearch primersearch "$P/primersearch.out"
run_row repcr-index "$RUNS" $ONE bash "$P/repcr-index.sh"
C[repcr-index]="—"
run_row repcr-lookup "$RUNS" $ONE re-PCR -S "$P/kp.hash" -n 1 -g 1 -q -o "$P/repcr.out" "$P/repcr.sts"
counted repcr-lookup repcr "$P/repcr.out"

# Whether the panel's per-pair files are those of the separate runs (as a
# set of contents: the file names may differ).
same=""
if [ "${T[panel1]}" != - ]; then
  if [ "$(md5sum "$P/panel.1"/* | cut -d' ' -f1 | sort)" = "$(md5sum "$P/separate.1"/*.txt | cut -d' ' -f1 | sort)" ]; then
    same="the --primers result files are byte for byte those of the 100 separate runs"
  else
    same="the --primers result files differ from those of the 100 separate runs"
  fi
fi

echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $CORES cores; medians of $RUNS runs (primersearch: at most 3)"
echo "Genome: Klebsiella pneumoniae 1084 (kleborate-examples Klebs_Kp1084.fna.xz), $(stat -c %s "$GENOME") bytes;"
echo "100 pairs cut from it (primers 18-25 nt, products 201-3000 bp), tavo-cli default settings"
echo
printf '| %-40s | %9s | %8s | %8s | %s |\n' program "s" "x pass" "peak MB" "products"
printf '|%s|%s|%s|%s|%s|\n' "------------------------------------------" "-----------" "----------" "----------" "----------"
for entry in "pass|single pass (bench/speed/single_pass)" \
    "panel1|tavo-cli --primers, 1 thread" "panel$CORES|tavo-cli --primers, $CORES threads" \
    "tsv$CORES|tavo-cli --primers --tsv only, $CORES threads" \
    "separate1|100 tavo-cli runs, 1 thread each" "separate$CORES|100 tavo-cli runs, $CORES threads each" \
    "ipcress|ipcress -m 3, 100 experiments" "primersearch|primersearch 15%, 100 pairs" \
    "repcr-index|re-PCR index (famap + fahash -w 12 -f3)" "repcr-lookup|re-PCR lookups (-S, -n 1 -g 1)"; do
  IFS='|' read -r key name <<<"$entry"
  python3 - "$name" "${T[$key]}" "${T[pass]}" "${M[$key]}" "${C[$key]}" <<'PY'
import sys
name, t, base, kb, products = sys.argv[1:]
if t == "-":
    print(f"| {name:<40} | {'—':>9} | {'—':>8} | {'—':>8} | {products} |")
else:
    print(f"| {name:<40} | {float(t):9.4f} | {float(t) / float(base):8.1f} | {float(kb) / 1024:8.1f} | {products} |")
PY
done
echo
[ "${T[panel1]}" != - ] || echo "tavo-cli --primers rows not run: this tavo-cli has no --primers."
[ -z "$same" ] || echo "$same"
[ "${T[repcr-index]}" = - ] || [ "${T[repcr-lookup]}" = - ] ||
  echo "re-PCR in all: $(python3 -c "print(f'{${T[repcr-index]} + ${T[repcr-lookup]}:.3f}')") s (index + lookups)"
# The ratios the targets are stated in, from this run's rows.
ratio() { python3 -c "print(f'{$1 / $2:.2f}')"; }
if [ "${T[panel1]}" != - ]; then
  echo "--primers on 1 thread / the 100 separate runs on 1 thread: $(ratio "${T[panel1]}" "${T[separate1]}")"
  echo "ipcress / --primers on $CORES threads: $(ratio "${T[ipcress]}" "${T[panel$CORES]}") (result files)," \
    "$(ratio "${T[ipcress]}" "${T[tsv$CORES]}") (TSV only)"
  echo "re-PCR lookups / --primers --tsv on $CORES threads: $(ratio "${T[repcr-lookup]}" "${T[tsv$CORES]}")"
fi
