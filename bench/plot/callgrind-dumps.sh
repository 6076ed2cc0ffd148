#!/usr/bin/env bash
# Runs a benchmark's --callgrind mode under callgrind and prints each count
# it dumped: the dump's name, then its instruction count, one line each.
#   bench/plot/callgrind-dumps.sh <benchmark> [arguments after --callgrind]
set -euo pipefail
bench=$1
shift
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} valgrind --tool=callgrind --collect-atstart=no \
  --callgrind-out-file="$out/cg" "$bench" --callgrind "$@" >/dev/null 2>"$out/log" ||
  { cat "$out/log" >&2; exit 1; }
# Each dump: "desc: Trigger: Client Request: <name>" and "summary: <instructions>".
dump=1
while [ -f "$out/cg.$dump" ]; do
  awk '/^desc: Trigger: Client Request:/ { sub(/^desc: Trigger: Client Request: /, ""); name = $0 }
       /^summary:/ { print name, $2 }' "$out/cg.$dump"
  dump=$((dump + 1))
done
