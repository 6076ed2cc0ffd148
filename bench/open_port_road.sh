#!/usr/bin/env bash
# Figures of the road from "Open Port" to a working network, taken by the
# end-to-end test against the simulated module (answering at once; guard time
# 1000 ms): time from "Open Port" to the module listed (API module with and
# without "Force API", AT module) and from "Network Discovery" to the last
# remote node counted (3 or 50 nodes). Prints every run, then the medians.
#   bench/open_port_road.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-3}
exe="$build/tests-bin/e2e_open_port_road"
[ -x "$exe" ] || { echo "build $exe first"; exit 1; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
for i in $(seq "$runs"); do
  QT_QPA_PLATFORM=offscreen TZ=UTC LC_ALL=C.UTF-8 "$exe" openPortToNetwork 2>&1 |
    sed -n 's/.*figure: \(.*\): \([0-9-]*\) ms$/\1\t\2/p' | tee -a "$out"
done
echo "median of $runs runs:"
sort -t$'\t' -k1,1 -k2,2n "$out" | awk -F'\t' '
  { v[$1] = v[$1] " " $2; n[$1]++ }
  END { for (k in v) { split(substr(v[k], 2), a, " "); printf "  %s: %d ms\n", k, a[int((n[k] + 1) / 2)] } }' |
  sort
