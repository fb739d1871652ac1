#!/usr/bin/env bash
# Peak resident memory (maximum RSS from /usr/bin/time -v) of two whole runs
# of tavo-cli on synthetic random templates, against their targets:
#   1. a default run over 100 templates of 5 Mbp each:
#      at most 1.5 x the templates' total size + 100 MB;
#   2. one 5 Mbp genome, both site thresholds 0.5 (over a million sites per
#      search), Pa threshold 0.8: at most 200 MB;
# and of streamed runs (--each-record), where a record must cost its bytes
# and a small fixed part, whatever the number of records:
#   3. 1,000,000 records of 100 bp in one file, one pair: at most 300 MB;
#   4. a 119-contig draft assembly (kaptive-example's fragmented_assembly)
#      against the 5.4 Mbp single record of Kp1084 (kleborate-examples), a
#      panel of two 16S pairs: at most 1.3 x the single record's peak;
#   5. the three complete assemblies of kleborate-examples (xz) with the
#      panel under `ulimit -v 2000000`: the run works and its table is the
#      one of the run without the limit;
#   6. a pair of one base each (A, T) on lambda, whose products do not fit
#      anywhere: under `ulimit -v 2000000`, and in a memory cgroup of 2 GB
#      where the machine lets this script make one (root, cgroup v1 or v2),
#      it ends with the program's memory message, exit status 1, not a kill.
# and of runs with millions of products, each held in a record of 64 bytes
# until it is written:
#   7. the 16S pair and the V4 pair (default product bounds) on Kp1084 with
#      --each-record at thresholds 0.75/0.75/0.6, 1.74 M products: at most
#      400 MB;
#   8. the 22 pairs of klebsiella-panel.txt the same way: at most 100 MB +
#      100 bytes a product;
# Rows 4, 5, 7 and 8 are skipped (and say so) without the Debian packages.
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
rm -rf "$work/many" "$work/one"

# ---- streamed runs -----------------------------------------------------------

# Runs tavo-cli with its own arguments under /usr/bin/time -v; prints the
# peak RSS in kB.
peak_run_kb() {
  local log="$work/time.log"
  /usr/bin/time -v "$cli" run "$@" 2>"$log" >/dev/null || {
    cat "$log"
    exit 1
  }
  sed -n 's/.*Maximum resident set size (kbytes): //p' "$log"
}

printf 'lam\tGATGAGTTCGTGTCCGTACAACTGG\tGGTTATCGAAATCAGCCACAGCGCC\n' > "$work/lam.txt"
printf '16S\tAGAGTTTGATCMTGGCTCAG\tGGTTACCTTGTTACGACTT\t200\t3200\nV4\tGTGYCAGCMGCCGCGGTAA\tGGACTACNVGGGTWTCTAAT\t100\t1000\n' \
  > "$work/16s.txt"
printf 'at\tA\tT\t10\t10000\n' > "$work/at.txt"

"$make_templates" --records "$work/million.fa" 1000000 100 3
kb=$(peak_run_kb --primers "$work/lam.txt" --template "$work/million.fa" --each-record --tsv "$work/million.tsv")
report "1,000,000 records x 100 bp in one file, --each-record" "$kb" $((300 * 1024))
rm -f "$work/million.fa" "$work/million.tsv"

kleb=/usr/share/doc/kleborate/examples/data
draft=/usr/share/doc/kaptive/examples/fragmented_assembly.fasta.gz
if [ -f "$draft" ] && [ -f "$kleb/Klebs_Kp1084.fna.xz" ]; then
  single=$(peak_run_kb --primers "$work/16s.txt" --template "$kleb/Klebs_Kp1084.fna.xz" --each-record \
    --tsv "$work/single.tsv")
  contigs=$(peak_run_kb --primers "$work/16s.txt" --template "$draft" --each-record --tsv "$work/draft.tsv")
  verdict=ok
  [ $((contigs * 10)) -le $((single * 13)) ] || { verdict=MISSED; status=1; }
  printf '%-58s peak %5d MB  single record %5d MB (x %s, target x 1.3)  %s\n' \
    "119-contig draft against the 5.4 Mbp record, 2 pairs" $((contigs / 1024)) $((single / 1024)) \
    "$(awk -v a="$contigs" -v b="$single" 'BEGIN { printf "%.2f", a / b }')" "$verdict"
else
  echo "skipped: the 119-contig draft row needs the Debian packages kaptive-example and kleborate-examples"
fi

# Products held compactly: a product costs its fixed record until it is
# written, its bytes cut then from the stretches of the template kept.
if [ -f "$kleb/Klebs_Kp1084.fna.xz" ]; then
  printf '16S\tAGAGTTTGATCMTGGCTCAG\tGGTTACCTTGTTACGACTT\nV4\tGTGYCAGCMGCCGCGGTAA\tGGACTACNVGGGTWTCTAAT\n' \
    > "$work/16s-wide.txt"
  low=(--each-record --up-threshold 0.75 --down-threshold 0.75 --pa-threshold 0.6)
  kb=$(peak_run_kb --primers "$work/16s-wide.txt" --template "$kleb/Klebs_Kp1084.fna.xz" "${low[@]}" \
    --tsv "$work/wide.tsv")
  report "16S + V4 on Kp1084 at 0.75/0.75/0.6 ($(($(wc -l < "$work/wide.tsv") - 1)) products)" "$kb" $((400 * 1024))
  rm -f "$work/wide.tsv"
  # The 22-pair panel: its BED to a pipe (counted), nothing kept on disk.
  log="$work/time.log"
  products=$( { /usr/bin/time -v "$cli" run --primers "$(dirname "$0")/klebsiella-panel.txt" \
    --template "$kleb/Klebs_Kp1084.fna.xz" "${low[@]}" --bed - 2>"$log"; } | wc -l)
  kb=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$log")
  report "22 pairs on Kp1084 at 0.75/0.75/0.6 ($products products)" "$kb" \
    $(((100 * 1024 * 1024 + products * 100) / 1024))
else
  echo "skipped: the compact product rows need the Debian package kleborate-examples"
fi

if [ -f "$kleb/Klebs_HS11286.fna.xz" ]; then
  three=(--template "$kleb/Klebs_HS11286.fna.xz" --template "$kleb/MGH78578.fna.xz"
    --template "$kleb/NTUH-K2044.fna.xz")
  "$cli" run --primers "$work/16s.txt" "${three[@]}" --each-record --tsv "$work/free.tsv" 2>/dev/null
  verdict=ok
  if ! (ulimit -v 2000000; "$cli" run --primers "$work/16s.txt" "${three[@]}" --each-record \
          --tsv "$work/limited.tsv" 2>"$work/limited.err" >/dev/null) ||
     ! cmp -s "$work/free.tsv" "$work/limited.tsv"; then
    verdict=MISSED
    status=1
    cat "$work/limited.err"
  fi
  printf '%-58s %s\n' "3 complete assemblies, 2 pairs, ulimit -v 2000000: works" "$verdict"
else
  echo "skipped: the ulimit row needs the Debian package kleborate-examples"
fi

lambda=$(cd "$(dirname "$0")/../.." && pwd)/examples/lambda.fa
message="There is not enough memory to complete this run"
ends_with_message() {  # label, then the command's prefix (may be empty)
  local label=$1 code=0
  shift
  "$@" "$cli" run --primers "$work/at.txt" --template "$lambda" --tsv "$work/at.tsv" \
    2>"$work/at.err" >/dev/null || code=$?
  local verdict=ok
  if [ "$code" -ne 1 ] || ! grep -q "$message" "$work/at.err" || [ -e "$work/at.tsv" ]; then
    verdict="MISSED (exit $code)"
    status=1
  fi
  printf '%-58s %s\n' "A/T pair on lambda, $label: memory message" "$verdict"
}
limited() { (ulimit -v 2000000; exec "$@"); }
ends_with_message "ulimit -v 2000000" limited

# A memory cgroup of 2 GB below this shell's own, where one can be made.
cgroup=
if [ -w /sys/fs/cgroup/memory ] && own=$(grep -m1 ':memory:' /proc/self/cgroup | cut -d: -f3); then
  cgroup=/sys/fs/cgroup/memory$own/tavo-bench-$$
  limit_file=memory.limit_in_bytes
elif own=$(grep -m1 '^0::' /proc/self/cgroup | cut -d: -f3) &&
     grep -qw memory "/sys/fs/cgroup$own/cgroup.subtree_control" 2>/dev/null; then
  cgroup=/sys/fs/cgroup$own/tavo-bench-$$
  limit_file=memory.max
fi
if [ -n "$cgroup" ] && mkdir "$cgroup" 2>/dev/null && echo 2000000000 > "$cgroup/$limit_file" 2>/dev/null; then
  in_cgroup() { (echo "$BASHPID" > "$cgroup/cgroup.procs" && exec "$@"); }
  ends_with_message "in a 2 GB memory cgroup" in_cgroup
  rmdir "$cgroup" 2>/dev/null || true
else
  [ -n "$cgroup" ] && rmdir "$cgroup" 2>/dev/null
  echo "skipped: no memory cgroup can be made here (needs root and a memory controller)"
fi
exit $status
