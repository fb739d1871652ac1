#!/usr/bin/env bash
# Two builds of tavo-cli timed in alternating pairs on the same command, so
# that the machine's load falls on both alike:
#
#   bash bench/speed/paired.sh BASE_CLI NEW_CLI PAIRS ARGS...
#
# ARGS are those of `tavo-cli run` (OUT stands for a scratch result path of
# each build). Prints the median wall time of each and their ratio (new /
# base). The two result files are compared: a difference is reported.
set -euo pipefail
BASE="$1" NEW="$2" PAIRS="$3"
shift 3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
once() {  # CLI TAG -> seconds
  local cli="$1" tag="$2" args=() a
  for a in "${@:3}"; do args+=("${a//OUT/$scratch/$tag}"); done
  local t0 t1
  t0=$(date +%s.%N)
  "$cli" run "${args[@]}" 2>/dev/null >/dev/null
  t1=$(date +%s.%N)
  echo "$t1 - $t0" | bc
}
base=() new=()
for ((i = 0; i < PAIRS; i++)); do
  if ((i % 2 == 0)); then
    base+=("$(once "$BASE" base "$@")"); new+=("$(once "$NEW" new "$@")")
  else
    new+=("$(once "$NEW" new "$@")"); base+=("$(once "$BASE" base "$@")")
  fi
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }
mb=$(median "${base[@]}") mn=$(median "${new[@]}")
printf 'base %.4f s  new %.4f s  ratio %.3f\n' "$mb" "$mn" "$(echo "$mn / $mb" | bc -l)"
for f in "$scratch"/base*; do
  n="$scratch/new${f#"$scratch"/base}"
  if [ -d "$f" ]; then diff -rq "$f" "$n" >/dev/null || echo "DIFFERENT outputs: $f $n"
  else cmp -s "$f" "$n" || echo "DIFFERENT outputs: $f $n"; fi
done
