#!/usr/bin/env bash
# Records searched as circles against the same records as lines, measured
# side by side in alternating rounds (bench/panel/alternate.py):
#
#   bash bench/circular/run.sh [ROUNDS] [BASE_CLI]   (default 9 rounds)
#
# On each of the three complete Klebsiella assemblies of kleborate-examples
# (HS11286, Kp1084, MGH78578; a chromosome and its plasmids each), a pair
# placed across the origin of HS11286's pKPHS2 and three pairs that bind
# elsewhere (16S, 16S V4, rpoB), each record a template, one TSV: --circular
# all against --circular none, on one thread (pinned) and on all of them.
# With BASE_CLI (another build, say main's), --circular none is also timed
# against that build's run without the option, so that the linear run is
# seen to be unchanged. Prints the medians and the ratios. Not a test.
# TAVO_CLI=PATH times another tavo-cli.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS="${1:-9}"
BASE_CLI="${2:-}"

bash scripts/install-deps.sh build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev \
  zlib1g-dev qt6-base-dev libgl-dev python3 xz-utils kleborate-examples

B=build-bench
if [ -z "${TAVO_CLI:-}" ]; then
  cmake -S . -B "$B" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTAVO_BUILD_BENCH=ON >/dev/null
  cmake --build "$B" --target tavo-cli >/dev/null
fi
CLI="${TAVO_CLI:-$(pwd)/$B/cli/tavo-cli}"
P="$(pwd)/$B/circular"
DATA=/usr/share/doc/kleborate/examples/data
CORES=$(nproc)
ONE="taskset -c 1"
ALL="taskset -c 0-$((CORES - 1))"
mkdir -p "$P"
for g in Klebs_HS11286 Klebs_Kp1084 MGH78578; do
  [ -s "$P/$g.fa" ] || xz -dc "$DATA/$g.fna.xz" > "$P/$g.fa"
done
# The pair across pKPHS2's origin: 20 bases 250 from its end, and the
# complement of its bases 101 to 120.
python3 - "$P/Klebs_HS11286.fa" "$P/panel.txt" <<'PY'
import sys
seq, on = [], False
for line in open(sys.argv[1]):
    if line.startswith(">"):
        on = line.startswith(">CP003224.1")
    elif on:
        seq.append(line.strip())
s = "".join(seq)
rc = s[100:120][::-1].translate(str.maketrans("ACGT", "TGCA"))
with open(sys.argv[2], "w") as f:
    f.write(f"origin {s[-250:-230]} {rc}\n")
    f.write("16S AGAGTTTGATCMTGGCTCAG TACGGYTACCTTGTTACGACTT 1000 2000\n")
    f.write("16Sv4 GTGCCAGCMGCCGCGGTAA GGACTACHVGGGTWTCTAAT 200 400\n")
    f.write("rpoB CAGGTCGTCACGGTAACAAG GTGGTTCAGTTTCAGCATGTAC 200 1200\n")
PY

commands=()
for g in Klebs_HS11286 Klebs_Kp1084 MGH78578; do
  for t in one all; do
    pin=$ONE threads=1
    [ "$t" = all ] && pin=$ALL threads=$CORES
    for mode in none all; do
      commands+=("$g-$t-$mode=$pin $CLI run --primers $P/panel.txt --each-record --circular $mode --threads $threads --tsv $P/out.tsv -q $P/$g.fa")
    done
    if [ -n "$BASE_CLI" ]; then
      commands+=("$g-$t-base=$pin $BASE_CLI run --primers $P/panel.txt --each-record --threads $threads --tsv $P/base.tsv -q $P/$g.fa")
    fi
  done
done

declare -A T
while read -r name t; do T[$name]=$t; done < <(python3 bench/panel/alternate.py "$ROUNDS" "${commands[@]}")

r() { python3 -c "print(f'{$1 / $2:.3f}')"; }
echo
echo "Machine: $(lscpu | sed -n 's/^Model name: *//p'), $CORES cores; medians of $ROUNDS alternating rounds"
echo
if [ -n "$BASE_CLI" ]; then
  printf '| %-14s | %-7s | %9s | %9s | %9s | %8s | %8s |\n' assembly threads "base s" "none s" "all s" "none/base" "all/none"
  printf '|%s|%s|%s|%s|%s|%s|%s|\n' ---------------- --------- ----------- ----------- ----------- ---------- ----------
else
  printf '| %-14s | %-7s | %9s | %9s | %8s |\n' assembly threads "none s" "all s" "all/none"
  printf '|%s|%s|%s|%s|%s|\n' ---------------- --------- ----------- ----------- ----------
fi
for g in Klebs_HS11286 Klebs_Kp1084 MGH78578; do
  for t in one all; do
    n=${T[$g-$t-none]} a=${T[$g-$t-all]}
    label=1; [ "$t" = all ] && label=$CORES
    if [ -n "$BASE_CLI" ]; then
      b=${T[$g-$t-base]}
      printf '| %-14s | %-7s | %9.4f | %9.4f | %9.4f | %8s | %8s |\n' "$g" "$label" "$b" "$n" "$a" "$(r "$n" "$b")" "$(r "$a" "$n")"
    else
      printf '| %-14s | %-7s | %9.4f | %9.4f | %8s |\n' "$g" "$label" "$n" "$a" "$(r "$a" "$n")"
    fi
  done
done

# Wall times of runs this short move by more than the difference; the
# instructions of one-thread runs under callgrind (the AVX2 kernel, which
# valgrind runs) do not.
if command -v valgrind >/dev/null; then
  echo
  printf '| %-14s | %14s | %14s | %14s | %9s | %8s |\n' assembly "base instr." "none instr." "all instr." none/base all/none
  printf '|%s|%s|%s|%s|%s|%s|\n' ---------------- ---------------- ---------------- ---------------- ----------- ----------
  count() {
    TAVO_SCAN_KERNEL=avx2 valgrind --tool=callgrind --callgrind-out-file=/dev/null "$@" 2>&1 >/dev/null |
      awk '/Collected/ {print $4}'
  }
  for g in Klebs_HS11286 Klebs_Kp1084 MGH78578; do
    args=(--primers "$P/panel.txt" --each-record --threads 1 --tsv "$P/count.tsv" -q "$P/$g.fa")
    n=$(count "$CLI" run --circular none "${args[@]}") a=$(count "$CLI" run --circular all "${args[@]}")
    b=-
    [ -z "$BASE_CLI" ] || b=$(count "$BASE_CLI" run "${args[@]}")
    printf '| %-14s | %14s | %14s | %14s | %9s | %8s |\n' "$g" "$b" "$n" "$a" \
      "$([ "$b" = - ] && echo - || r "$n" "$b")" "$(r "$a" "$n")"
  done
fi
