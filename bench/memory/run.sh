#!/usr/bin/env bash
# Peak resident memory (maximum RSS from /usr/bin/time -v) of two whole runs
# of tavo-cli on synthetic random templates, against their targets:
#   1. a default run over 100 templates of 5 Mbp each:
#      at most 1.5 x the templates' total size + 100 MB;
#   2. one 5 Mbp genome, both site thresholds 0.5 (over a million sites per
#      search), Pa threshold 0.8: at most 200 MB.
# Exit status 1 when a target is missed.
#
#   bash bench/memory/run.sh TAVO_CLI MAKE_TEMPLATES [WORK_FOLDER]
# or, from a build with -DTAVO_BUILD_BENCH=ON:  cmake --build BUILD --target memory_bench
#
# The templates (about 510 MB) go to WORK_FOLDER, by default a new folder
# under ${TMPDIR:-/tmp}, removed at the end.
set -euo pipefail
cli=$1
make_templates=$2
if [ $# -ge 3 ]; then
  work=$3
  mkdir -p "$work"
else
  work=$(mktemp -d "${TMPDIR:-/tmp}/tavo-memory-XXXXXX")
  trap 'rm -rf "$work"' EXIT
fi
[ -x /usr/bin/time ] || { echo "needs /usr/bin/time (Debian package time)"; exit 2; }

primer1=GATGAGTTCGTGTCCGTACAACTGG
primer2=GGTTATCGAAATCAGCCACAGCGCC
bases=5000000
count=100

mkdir -p "$work/many" "$work/one"
"$make_templates" "$work/many" "$count" "$bases" 1
"$make_templates" "$work/one" 1 "$bases" 2

# Runs tavo-cli under /usr/bin/time -v; prints the peak RSS in kB.
peak_kb() {
  local log="$work/time.log"
  /usr/bin/time -v "$cli" run --primer1 "$primer1" --primer2 "$primer2" "$@" 2>"$log" >/dev/null || {
    cat "$log"
    exit 1
  }
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$log"
}

templates=()
for f in "$work"/many/*.fa; do templates+=(--template "$f"); done
total_bytes=$(cat "$work"/many/*.fa | wc -c)

status=0
report() {  # name peak_kb limit_kb
  local verdict=ok
  [ "$2" -le "$3" ] || { verdict=MISSED; status=1; }
  printf '%-58s peak %5d MB  target %5d MB  %s\n' "$1" $(($2 / 1024)) $(($3 / 1024)) "$verdict"
}

kb=$(peak_kb "${templates[@]}" --output "$work/many.txt")
report "100 templates x 5 Mbp, default settings" "$kb" $((total_bytes * 3 / 2 / 1024 + 100 * 1024))
kb=$(peak_kb --template "$work/one/template_001.fa" --up-threshold 0.5 --down-threshold 0.5 \
  --pa-threshold 0.8 --output "$work/one.txt")
report "1 x 5 Mbp, site thresholds 0.5, Pa threshold 0.8" "$kb" $((200 * 1024))
exit $status
