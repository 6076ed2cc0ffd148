#!/usr/bin/env bash
# Instruction counts of bench_plot under callgrind: for each library, set of
# axes (see bench_plot.cpp) and figure, the millions of instructions of one
# render and ZelPlot's count divided by the library's. Counts do not change
# with the machine's load; on a machine where time follows them, so do the
# time ratios.
#   bench/plot/plot-callgrind.sh [build-dir] [renders per figure (4)]
set -euo pipefail
build=${1:-build}
renders=${2:-4}
here="$(cd "$(dirname "$0")" && pwd -P)"
# Each dump: "<library> <set> <figure> <renders> <instructions>".
"$here/callgrind-dumps.sh" "$build/bin/bench_plot" "$renders" | awk '
  { ir[$1, $2, $3] = $5 / $4; if (!($1 in seen)) { seen[$1] = 1; libs[++m] = $1 } }
  END {
    split("before grid", sets, " "); split("minute w4 w1", figures, " ")
    title["before"] = "As before"; title["grid"] = "Link test grid"
    printf "Millions of instructions per render (in brackets: ZelPlot / the library)\n"
    for (s = 1; s <= 2; ++s) {
      printf "\n%s:\n%-12s %20s %20s %20s\n", title[sets[s]], "library", "last minute",
             "whole w4", "whole w1"
      for (i = 1; i <= m; ++i) {
        printf "%-12s", libs[i]
        for (f = 1; f <= 3; ++f) {
          it = ir[libs[i], sets[s], figures[f]]; ours = ir["ZelPlot", sets[s], figures[f]]
          printf " %11.2f (%5.2f)", it / 1e6, (it > 0 ? ours / it : 0)
        }
        printf "\n"
      }
    }
  }'
