# Shared by the benchmark scripts bench/genome/run.sh and bench/panel/run.sh
# (sourced, not run): timing and the rows of their Markdown tables.
# Needs SCRATCH, a folder for the timing files.

CORES=$(nproc)
ONE="taskset -c 1"                   # single-threaded programs: one processor
ALL="taskset -c 0-$((CORES - 1))"    # threaded runs: all of them
declare -A T M                       # seconds and peak kB by row key ("-": not run)

# measure RUNS COMMAND... -> "median_seconds peak_kb" on standard output.
# Several runs: the median of hyperfine (one warm-up run first), and the peak
# resident memory of one more run under /usr/bin/time. One run: that run's
# wall time and peak memory. The command's own output is thrown away, or
# with one run kept in the file MEASURE_OUT when that is set.
measure() {
  local runs="$1"
  shift
  if [ "$runs" -le 1 ]; then
    local start=${EPOCHREALTIME/,/.}
    /usr/bin/time -f '%M' -o "$SCRATCH/time.txt" "$@" >"${MEASURE_OUT:-/dev/null}" 2>"$SCRATCH/stderr.txt" ||
      { echo "failed: $*" >&2; tail -3 "$SCRATCH/stderr.txt" >&2; echo "- -"; return; }
    local end=${EPOCHREALTIME/,/.}
    echo "$(python3 -c "print($end - $start)") $(tail -1 "$SCRATCH/time.txt")"
    return
  fi
  local quoted
  quoted=$(printf '%q ' "$@")
  if ! hyperfine -N --warmup 1 --runs "$runs" --output=null --export-json "$SCRATCH/h.json" \
      "$quoted" >/dev/null 2>"$SCRATCH/stderr.txt"; then
    echo "failed: $*" >&2
    tail -3 "$SCRATCH/stderr.txt" >&2
    echo "- -"
    return
  fi
  local median
  median=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$SCRATCH/h.json")
  /usr/bin/time -f '%M' -o "$SCRATCH/time.txt" "$@" >/dev/null 2>&1
  echo "$median $(tail -1 "$SCRATCH/time.txt")"
}

# run_row KEY RUNS COMMAND...: measures COMMAND into T[KEY] and M[KEY].
run_row() {
  local key="$1" runs="$2"
  shift 2
  echo "  $key ($runs runs)" >&2
  read -r "T[$key]" "M[$key]" < <(measure "$runs" "$@")
}
skip_row() { T["$1"]=-; M["$1"]=-; }

# table_head TITLE1 BASE1 TITLE2 BASE2: the head of a table with two groups
# of columns (seconds, ratio to the group's baseline, peak MB).
table_head() {
  printf '| %-44s | %10s | %8s | %8s | %10s | %8s | %8s |\n' program "$1 s" "x $2" "peak MB" "$3 s" "x $4" "peak MB"
  printf '|%s|%s|%s|%s|%s|%s|%s|\n' "----------------------------------------------" \
    "------------" "----------" "----------" "------------" "----------" "----------"
}

# table_row NAME SECONDS1 BASE1 KB1 SECONDS2 BASE2 KB2; "-" for a cell that
# was not measured (the row's note says why).
table_row() {
  python3 - "$@" <<'PY'
import sys
name, *v = sys.argv[1:]
def group(t, base, kb):
    if t == "-":
        return f"{'—':>10} | {'—':>8} | {'—':>8}"
    r = float(t) / float(base) if base != "-" else None
    ratio = f"{'—':>8}" if r is None else f"{r:8.2f}" if r < 1 else f"{r:8.1f}"
    return f"{float(t):10.4f} | {ratio} | {float(kb) / 1024:8.1f}"
print(f"| {name:<44} | {group(*v[0:3])} | {group(*v[3:6])} |")
PY
}

# has_option CLI OPTION: whether "CLI run --help" lists OPTION.
has_option() {
  "$1" run --help 2>&1 | grep -q -- "$2\\b"
}
