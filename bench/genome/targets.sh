#!/usr/bin/env bash
# The 25-record genome's figures against ipcress and the single pass,
# measured side by side: every round runs each command once, in a rotating
# order (bench/panel/alternate.py).
#
#   bash bench/genome/targets.sh [ROUNDS]  (default 2 rounds: ipcress takes a minute or more)
#
# Needs the genome of bench/genome/run.sh (build-bench/genome/human.fa; run
# that first). Times the single pass, tavo-cli --each-record on one thread
# and on all, and ipcress (the 16S pair, as in run.sh), and prints the
# ratios the targets are stated in. Not part of the tests.
# TAVO_CLI=PATH times another tavo-cli.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS="${1:-2}"
B=build-bench
G="$B/genome"
[ -s "$G/human.fa" ] || { echo "No $G/human.fa: run bench/genome/run.sh first." >&2; exit 1; }
cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_BENCH=ON -DTAVO_BUILD_TESTS=ON >/dev/null
cmake --build "$B" --target tavo-cli single_pass >/dev/null
CLI="${TAVO_CLI:-$(pwd)/$B/cli/tavo-cli}"
PASS="$(pwd)/$B/bench/speed/single_pass"
CORES=$(nproc)
P1=AGAGTTTGATCMTGGCTCAG
P2=GGTTACCTTGTTACGACTT
echo "16S $P1 $P2 200 3200" > "$G/ipcress.exp"
F="$G/human.fa"

declare -A T
# The genome is in the page cache after run.sh; no warm-up round (ipcress
# alone takes a minute or more).
while read -r name t; do T[$name]=$t; done < <(ALTERNATE_WARMUP=0 python3 bench/panel/alternate.py "$ROUNDS" \
  "pass=taskset -c 1 $PASS $F" \
  "one=taskset -c 1 $CLI run --each-record --primer1 $P1 --primer2 $P2 --template $F --output $G/targets.1 --threads 1" \
  "all=taskset -c 0-$((CORES - 1)) $CLI run --each-record --primer1 $P1 --primer2 $P2 --template $F --output $G/targets.N --threads $CORES" \
  "ipcress=taskset -c 1 ipcress -i $G/ipcress.exp -s $F -m 3 -p false")
cmp -s "$G/targets.1" "$G/targets.N" || echo "WARNING: 1 thread and $CORES threads wrote different files" >&2
r() { python3 -c "print(f'{$1 / $2:.2f}')"; }
echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $CORES cores; medians of $ROUNDS alternating rounds"
echo "Genome: $(stat -c %s "$F") bytes in $(grep -c '^>' "$F") records; 16S pair, default settings"
echo
printf '| %-44s | %9s |\n' work "s"
printf '|%s|%s|\n' "----------------------------------------------" "-----------"
printf '| %-44s | %9.3f |\n' "single pass" "${T[pass]}" "tavo-cli --each-record, 1 thread" "${T[one]}" \
  "tavo-cli --each-record, $CORES threads" "${T[all]}" "ipcress -m 3" "${T[ipcress]}"
echo
echo "1 thread: ipcress / tavo-cli $(r "${T[ipcress]}" "${T[one]}") (target >= 30), tavo-cli / single pass $(r "${T[one]}" "${T[pass]}") (target <= 3)"
echo "$CORES threads: tavo-cli / single pass $(r "${T[all]}" "${T[pass]}") (target <= 0.5)"
