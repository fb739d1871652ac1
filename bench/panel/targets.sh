#!/usr/bin/env bash
# The panel's and the single pair's figures against the peers, measured side
# by side: every round runs each command once, in a rotating order
# (bench/panel/alternate.py), so that the ratios come from the same minutes.
#
#   bash bench/panel/targets.sh [ROUNDS]   (default 5 rounds)
#
# On the 5.4 Mbp genome of run.sh (build-bench/panel/): the single pass; the
# 16S pair with default threads (tavo-cli run) and ipcress; the 100 pairs of
# run.sh on all threads with 100 result files and as one TSV only, ipcress
# with the 100 experiments and re-PCR's lookups on its prebuilt index (built
# once before the rounds). Single-threaded programs are pinned to one
# processor. Prints the medians and the ratios the targets are stated in.
# Not part of the tests. TAVO_CLI=PATH times another tavo-cli.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS="${1:-5}"

bash scripts/install-deps.sh build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev \
  zlib1g-dev qt6-base-dev libgl-dev libbenchmark-dev python3 exonerate ncbi-epcr xz-utils kleborate-examples

B=build-bench
cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_BENCH=ON -DTAVO_BUILD_TESTS=ON >/dev/null
cmake --build "$B" --target tavo-cli single_pass >/dev/null
CLI="${TAVO_CLI:-$(pwd)/$B/cli/tavo-cli}"
PASS="$(pwd)/$B/bench/speed/single_pass"
P="$(pwd)/$B/panel"
CORES=$(nproc)
ONE="taskset -c 1"
ALL="taskset -c 0-$((CORES - 1))"
mkdir -p "$P"
GENOME="$P/kp1084.fa"
[ -s "$GENOME" ] || xz -dc /usr/share/doc/kleborate/examples/data/Klebs_Kp1084.fna.xz > "$GENOME"
python3 bench/panel/make_panel.py "$GENOME" "$P" 100 1
P1=AGAGTTTGATCMTGGCTCAG
P2=GGTTACCTTGTTACGACTT
echo "16S $P1 $P2 200 3200" > "$P/16s.exp"
# re-PCR's index, once (its build is not what is compared here).
famap -tN -b "$P/kp.famap" "$GENOME" >/dev/null 2>&1
fahash -b "$P/kp.hash" -w 12 -f3 "$P/kp.famap" >/dev/null 2>&1
mkdir -p "$P/files"

declare -A T
while read -r name t; do T[$name]=$t; done < <(python3 bench/panel/alternate.py "$ROUNDS" \
  "pass=$ONE $PASS $GENOME" \
  "pair=$ALL $CLI run --primer1 $P1 --primer2 $P2 --template $GENOME --output $P/16s.txt" \
  "pair-ipcress=$ONE ipcress -i $P/16s.exp -s $GENOME -m 3 -p false" \
  "files=$ALL $CLI run --primers $P/panel.txt --template $GENOME --output-dir $P/files --threads $CORES" \
  "tsv=$ALL $CLI run --primers $P/panel.txt --template $GENOME --tsv $P/panel.tsv --threads $CORES" \
  "repcr=$ONE re-PCR -S $P/kp.hash -n 1 -g 1 -q -o $P/repcr.out $P/repcr.sts" \
  "ipcress=$ONE ipcress -i $P/ipcress.exp -s $GENOME -m 3 -p false")

r() { python3 -c "print(f'{$1 / $2:.2f}')"; }
echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $CORES cores; medians of $ROUNDS alternating rounds"
echo "Genome: Klebsiella pneumoniae 1084 (kleborate-examples), $(stat -c %s "$GENOME") bytes; 100 pairs of run.sh"
echo
printf '| %-52s | %9s |\n' work "s"
printf '|%s|%s|\n' "------------------------------------------------------" "-----------"
for entry in "pass|single pass (bench/speed/single_pass)" "pair|tavo-cli run, 16S pair, default threads" \
    "pair-ipcress|ipcress -m 3, 16S pair" "files|tavo-cli --primers, $CORES threads, 100 result files" \
    "tsv|tavo-cli --primers --tsv only, $CORES threads" "repcr|re-PCR lookups on its index (-n 1 -g 1)" \
    "ipcress|ipcress -m 3, 100 experiments"; do
  IFS='|' read -r key name <<<"$entry"
  printf '| %-52s | %9.4f |\n' "$name" "${T[$key]}"
done
echo
echo "16S pair: ipcress / tavo-cli $(r "${T[pair-ipcress]}" "${T[pair]}") (target >= 15); tavo-cli / single pass $(r "${T[pair]}" "${T[pass]}") (target <= 2)"
echo "100 pairs: re-PCR lookups / tavo-cli with 100 files $(r "${T[repcr]}" "${T[files]}") (target > 1);" \
  "ipcress / tavo-cli TSV only $(r "${T[ipcress]}" "${T[tsv]}") (target >= 300)"
