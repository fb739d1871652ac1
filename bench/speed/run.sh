#!/usr/bin/env bash
# Whole-run speed against the tools a lab would otherwise use, on a 5 Mbp
# Klebsiella assembly and a 100 Mbp template made by concatenating it.
#
#   bash bench/speed/run.sh [RUNS]        (default 5 runs per measurement)
#
# Builds in release mode (build-bench/), installs the peers from Debian,
# makes the genomes under build-bench/genomes/ and prints one table: median
# wall time of several runs (hyperfine), each as a ratio to a single pass
# over the file, and peak memory (/usr/bin/time). Every single-threaded
# program is pinned to one processor with taskset; "all threads" gets them
# all. Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/../.."
RUNS="${1:-5}"

bash scripts/install-deps.sh build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev zlib1g-dev qt6-base-dev libgl-dev libbenchmark-dev hyperfine time python3 exonerate emboss seqkit kaptive-example

B=build-bench
cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_BENCH=ON \
  -DTAVO_BUILD_TESTS=ON >/dev/null
cmake --build "$B" --target tavo-cli single_pass literal_run kernel_bench >/dev/null
cmake --build "$B" --target gui_run >/dev/null 2>&1 || true

# Genomes: the assembly's contigs joined into one record (every tool then
# sees one sequence), and 19 copies of it in one record (102 Mbp).
G="$B/genomes"
mkdir -p "$G"
ASM=/usr/share/doc/kaptive/examples/exact_match.fasta.gz
if [ ! -s "$G/kleb5.fa" ]; then
  { echo ">Klebsiella_pneumoniae_exact_match_contigs_joined"; zcat "$ASM" | grep -v '^>'; } > "$G/kleb5.fa"
fi
if [ ! -s "$G/kleb100.fa" ]; then
  { echo ">Klebsiella_x19_concatenated"
    for _ in $(seq 19); do zcat "$ASM" | grep -v '^>'; done; } > "$G/kleb100.fa"
fi

P1=AGAGTTTGATCMTGGCTCAG
P2=GGTTACCTTGTTACGACTT
echo "16S $P1 $P2 200 3200" > "$G/ipcress.exp"
echo "16S $P1 $P2" > "$G/primersearch.pairs"
CORES=$(nproc)
ONE="taskset -c 1"
ALL="taskset -c 0-$((CORES - 1))"
OUT="$G/out"

# name|runs-for-100Mbp|command (FILE stands for the genome)
tools=(
  "single pass|$RUNS|$ONE $B/bench/speed/single_pass FILE"
  "tavo-cli, 1 thread|$RUNS|$ONE $B/cli/tavo-cli run --primer1 $P1 --primer2 $P2 --template FILE --output $OUT.tavo1 --threads 1"
  "tavo-cli, $CORES threads|$RUNS|$ALL $B/cli/tavo-cli run --primer1 $P1 --primer2 $P2 --template FILE --output $OUT.tavoN --threads $CORES"
  "literal engine|1|$ONE $B/bench/speed/literal_run $P1 $P2 FILE $OUT.literal"
  "ipcress -m 3|$RUNS|$ONE ipcress -i $G/ipcress.exp -s FILE -m 3 -p false"
  "primersearch 15%|3|$ONE primersearch -seqall FILE -infile $G/primersearch.pairs -mismatchpercent 15 -outfile stdout -auto"
  "seqkit amplicon -m 3|1|$ONE seqkit amplicon -F $P1 -R $P2 -m 3 --bed FILE"
)

measure() {  # genome runs command -> "median_seconds peak_kb"
  local file="$1" runs="$2" cmd="${3//FILE/$1}"
  if [ "$runs" -le 1 ]; then  # one run: its time and its peak memory
    # The wall clock from the shell: time's %e has 10 ms steps, which is 0
    # for the short runs when run.sh is asked for one run per measurement.
    local start=${EPOCHREALTIME/,/.}
    /usr/bin/time -f '%M' -o "$G/time.txt" $cmd >/dev/null 2>&1
    local end=${EPOCHREALTIME/,/.}
    echo "$(python3 -c "print($end - $start)") $(tail -1 "$G/time.txt")"
    return
  fi
  hyperfine -N --warmup 1 --runs "$runs" --output=null --export-json "$G/h.json" "$cmd" >/dev/null 2>&1
  local median peak
  median=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$G/h.json")
  /usr/bin/time -f '%M' -o "$G/time.txt" $cmd >/dev/null 2>&1
  peak=$(tail -1 "$G/time.txt")
  echo "$median $peak"
}

declare -A T M
for genome in kleb5 kleb100; do
  for entry in "${tools[@]}"; do
    IFS='|' read -r name runs100 cmd <<<"$entry"
    runs=$RUNS
    [ "$genome" = kleb5 ] || runs=$runs100
    [ "$name" = "literal engine" ] && [ "$genome" = kleb5 ] && runs=3
    echo "  $genome: $name ($runs runs)" >&2
    read -r t m < <(measure "$G/$genome.fa" "$runs" "$cmd")
    T["$genome|$name"]=$t
    M["$genome|$name"]=$m
  done
  cmp -s "$OUT.tavo1" "$OUT.tavoN" || { echo "1 thread and $CORES threads wrote different files" >&2; exit 1; }
  cmp -s "$OUT.tavo1" "$OUT.literal" || { echo "tavo-cli and the literal engine wrote different files" >&2; exit 1; }
  cp "$OUT.tavo1" "$OUT.$genome"
done

size5=$(stat -c %s "$G/kleb5.fa")
size100=$(stat -c %s "$G/kleb100.fa")
echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $CORES cores; medians of $RUNS runs"
echo "(at 100 Mbp: literal engine and seqkit 1 run, primersearch 3; at 5 Mbp the literal engine 3)"
echo "Genomes: $(basename "$ASM") joined ($size5 bytes) and 19 copies ($size100 bytes); primers $P1 / $P2"
echo
printf '| %-22s | %10s | %8s | %8s | %10s | %8s | %8s |\n' "program" "5 Mbp s" "x pass" "peak MB" "100 Mbp s" "x pass" "peak MB"
printf '|%s|%s|%s|%s|%s|%s|%s|\n' "------------------------" "------------" "----------" "----------" "------------" "----------" "----------"
for entry in "${tools[@]}"; do
  IFS='|' read -r name _ _ <<<"$entry"
  python3 - "$name" "${T[kleb5|$name]}" "${T[kleb5|single pass]}" "${M[kleb5|$name]}" \
    "${T[kleb100|$name]}" "${T[kleb100|single pass]}" "${M[kleb100|$name]}" <<'PY'
import sys
name, t5, p5, m5, t100, p100, m100 = sys.argv[1], *map(float, sys.argv[2:])
print(f"| {name:<22} | {t5:10.4f} | {t5/p5:8.1f} | {m5/1024:8.1f} | {t100:10.4f} | {t100/p100:8.1f} | {m100/1024:8.1f} |")
PY
done
echo
python3 - "${T[kleb5|tavo-cli, 1 thread]}" "${T[kleb100|tavo-cli, 1 thread]}" "${T[kleb100|tavo-cli, $CORES threads]}" \
  "${T[kleb5|ipcress -m 3]}" "${T[kleb100|ipcress -m 3]}" "$size5" "$size100" "$CORES" <<'PY'
import sys
t5, t100, t100n, ip5, ip100, s5, s100, cores = map(float, sys.argv[1:])
print(f"ipcress / tavo-cli (1 thread): {ip5/t5:.1f}x at 5 Mbp, {ip100/t100:.1f}x at 100 Mbp")
print(f"time per byte, 100 Mbp / 5 Mbp (1 = linear): {(t100/s100)/(t5/s5):.2f}")
print(f"all threads vs 1 thread at 100 Mbp: {t100/t100n:.1f}x faster ({cores:.0f} cores; target {0.6*cores:.1f}x)")
PY
# Fixed costs of a tavo-cli process: start-up (with the libraries it loads)
# and a run on an empty template that writes its result file.
echo > "$G/empty.txt"
read -r tv _ < <(measure "$G/empty.txt" "$RUNS" "$ONE $B/cli/tavo-cli --version")
read -r te _ < <(measure "$G/empty.txt" "$RUNS" "$ONE $B/cli/tavo-cli run --primer1 $P1 --primer2 $P2 --template FILE --output $OUT.empty --threads 1")
read -r tn _ < <(measure "$G/empty.txt" "$RUNS" "$ONE $B/cli/tavo-cli run --primer1 $P1 --primer2 $P2 --template FILE --output /dev/null --threads 1")
echo "tavo-cli fixed costs: --version $(python3 -c "print(f'{$tv*1000:.1f}')") ms; empty template $(python3 -c "print(f'{$te*1000:.1f}')") ms (result file written to /dev/null, no fsync: $(python3 -c "print(f'{$tn*1000:.1f}')") ms)"
if [ -x "$B/bench/speed/gui_run" ]; then
  gui=$(QT_QPA_PLATFORM=offscreen $ONE "$B/bench/speed/gui_run" $P1 $P2 "$G/kleb5.fa" "$OUT.gui" "$RUNS" 2>/dev/null | tail -1)
  cmp -s "$OUT.gui" "$OUT.kleb5" || { echo "the desktop program wrote a different file" >&2; exit 1; }
  echo "desktop program, 5 Mbp run in process (press to file written), against the same run without a window: $gui"
fi
