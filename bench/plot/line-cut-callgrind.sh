#!/usr/bin/env bash
# Instruction counts of bench_line_cut under callgrind: for each line, the
# pieces' count divided by the whole line's, and the whole line's count in
# thousands. Counts do not change with the machine's load, so they show where
# the pieces start to win when timings on a busy machine are too noisy.
#   bench/plot/line-cut-callgrind.sh [build-dir]
set -euo pipefail
build=${1:-build}
here="$(cd "$(dirname "$0")" && pwd -P)"
"$here/callgrind-dumps.sh" "$build/bin/bench_line_cut" | awk '
  { way = $1; n = substr($2, 3); w = substr($3, 3); shape = $4
    ir[way, n, w, shape] = $5; if (!(n in seen)) { seen[n] = 1; order[++m] = n } }
  END {
    split("noisy smooth", shapes, " "); split("2 4 8", widths, " ")
    printf "pieces / whole, instructions (whole line: thousands of instructions)\n"
    printf "%6s", "n"
    for (s = 1; s <= 2; ++s) for (k = 1; k <= 3; ++k) printf " %12s", shapes[s] " w" widths[k]
    printf "\n"
    for (i = 1; i <= m; ++i) {
      n = order[i]; printf "%6d", n
      for (s = 1; s <= 2; ++s) for (k = 1; k <= 3; ++k) {
        whole = ir["whole", n, widths[k], shapes[s]]; pieces = ir["pieces", n, widths[k], shapes[s]]
        printf " %5.2f %6d", pieces / whole, whole / 1000
      }
      printf "\n"
    }
  }'
