#!/usr/bin/env bash
# Builds the program and starts it.
#   ./run.sh          the program, with the serial ports under /dev
#   ./run.sh --sim    the program and a simulated module with a few remote
#                     nodes; the simulator ends with the program
set -euo pipefail
cd "$(dirname "$0")"
sim=0
if [ "${1:-}" = "--sim" ]; then
  sim=1
  shift
fi
scripts/deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
if [ ! -x build/bin/quorvel ]; then
  echo "Built the libraries and the configuration in build/bin; the program window is not there yet."
  exit 0
fi
if [ "$sim" -eq 0 ]; then
  exec build/bin/quorvel "$@"
fi

# The simulated module speaks unescaped API at any speed, so the port page's
# defaults reach it; its link is the only port the program lists.
ports="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-sim.XXXXXX")"
build/bin/xbee-sim --unescaped --nodes 5 --link "$ports/ttyUSB0" >/dev/null &
sim_pid=$!
cleanup() {
  kill "$sim_pid" 2>/dev/null || true
  wait "$sim_pid" 2>/dev/null || true
  rm -rf "$ports"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
for _ in $(seq 100); do
  [ -e "$ports/ttyUSB0" ] && break
  kill -0 "$sim_pid" 2>/dev/null || { echo "The simulated module did not start." >&2; exit 1; }
  sleep 0.1
done
echo "Simulated module on $ports/ttyUSB0: \"Open Port\", click the listed module, then Network > \"Network Discovery\"."
QUORVEL_PORT_PATH_UNIX="$ports" build/bin/quorvel "$@"
