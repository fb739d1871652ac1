#!/usr/bin/env bash
# Cost as a panel grows: 100, 1,000 and 10,000 pairs on the 5.4 Mbp genome.
#
#   bash bench/panel/scale.sh [ROUNDS]     (default 5 rounds)
#
# Builds in release mode (build-bench/), cuts the three panels from the
# genome (bench/panel/make_panel.py, seed 1: the 100 pairs are those of
# run.sh) and times tavo-cli --primers --tsv on all threads and on one,
# alternating (bench/panel/alternate.py: every round runs each command once),
# then prints the medians and the time per pair per Mbp of template, which
# must not rise with the number of pairs. The TSV files of each size are
# compared between 1 and all threads. Not part of the tests.
# TAVO_CLI=PATH times another tavo-cli instead of the one built here.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS="${1:-5}"

bash scripts/install-deps.sh build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev \
  zlib1g-dev qt6-base-dev libgl-dev libbenchmark-dev python3 xz-utils kleborate-examples

B=build-bench
cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_BENCH=ON -DTAVO_BUILD_TESTS=ON >/dev/null
cmake --build "$B" --target tavo-cli >/dev/null
CLI="${TAVO_CLI:-$(pwd)/$B/cli/tavo-cli}"
P="$(pwd)/$B/panel"
CORES=$(nproc)
mkdir -p "$P"
GENOME="$P/kp1084.fa"
[ -s "$GENOME" ] || xz -dc /usr/share/doc/kleborate/examples/data/Klebs_Kp1084.fna.xz > "$GENOME"
bases=$(grep -v '^>' "$GENOME" | tr -d '\n' | wc -c)

SIZES=(100 1000 10000)
commands=()
for n in "${SIZES[@]}"; do
  mkdir -p "$P/p$n"
  [ -s "$P/p$n/panel.txt" ] || python3 bench/panel/make_panel.py "$GENOME" "$P/p$n" "$n" 1
  commands+=("$n.all=taskset -c 0-$((CORES - 1)) $CLI run --primers $P/p$n/panel.txt --template $GENOME --tsv $P/p$n/all.tsv --threads $CORES")
  commands+=("$n.one=taskset -c 1 $CLI run --primers $P/p$n/panel.txt --template $GENOME --tsv $P/p$n/one.tsv --threads 1")
done
declare -A T
while read -r name t; do T[$name]=$t; done < <(python3 bench/panel/alternate.py "$ROUNDS" "${commands[@]}")
for n in "${SIZES[@]}"; do
  cmp -s "$P/p$n/all.tsv" "$P/p$n/one.tsv" || echo "WARNING: $n pairs: 1 and $CORES threads wrote different tables" >&2
done

echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $CORES cores; medians of $ROUNDS alternating rounds"
echo "Genome: Klebsiella pneumoniae 1084 (kleborate-examples), $bases bases; tavo-cli --primers --tsv, default settings"
echo
printf '| %6s | %10s | %14s | %10s | %14s | %8s |\n' pairs "$CORES thr s" "ms/pair/Mbp" "1 thr s" "ms/pair/Mbp" products
printf '|%s|%s|%s|%s|%s|%s|\n' "--------" "------------" "----------------" "------------" "----------------" "----------"
for n in "${SIZES[@]}"; do
  python3 - "$n" "${T[$n.all]}" "${T[$n.one]}" "$bases" "$(($(wc -l < "$P/p$n/all.tsv") - 1))" <<'PY'
import sys
n, all_, one, bases, products = sys.argv[1:]
n, all_, one, mbp = int(n), float(all_), float(one), int(bases) / 1e6
print(f"| {n:6d} | {all_:10.4f} | {1000 * all_ / n / mbp:14.5f} | {one:10.4f} | {1000 * one / n / mbp:14.5f} | {products:>8} |")
PY
done
