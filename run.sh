#!/usr/bin/env bash
# Builds the program (with its configuration and the simulator, not the
# tests) and starts it.
#   ./run.sh                     the program, with the serial ports under /dev
#   ./run.sh --sim [options]     the program and a simulated module with five
#                                remote nodes; the options go to the simulator
#                                (build/bin/xbee-sim --help); the simulator ends
#                                with the program
# The program runs in a working folder of its own, so that what it writes
# there (the data logger's files) stays out of the repository: the folder it
# is started from, unless that is inside the repository; then
# ${XDG_DATA_HOME:-~/.local/share}/quorvel.
set -euo pipefail
here="$(pwd -P)"
repo="$(cd "$(dirname "$0")" && pwd -P)"
cd "$repo"
sim=0
if [ "${1:-}" = "--sim" ]; then
  sim=1
  shift
fi
scripts/deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)" --target quorvel qv_conf xbee-sim

work="$here"
case "$here/" in
  "$repo"/*) work="${XDG_DATA_HOME:-$HOME/.local/share}/quorvel" ;;
esac
mkdir -p "$work"
echo "Working folder: $work"
if [ "$sim" -eq 0 ]; then
  cd "$work"
  exec "$repo/build/bin/quorvel" "$@"
fi

# The simulated module speaks unescaped API at any speed, so the port page's
# defaults reach it; its link is the only port the program lists.
ports="$(mktemp -d "${TMPDIR:-/tmp}/quorvel-sim.XXXXXX")"
build/bin/xbee-sim --link "$ports/ttyUSB0" "$@" >/dev/null &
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
# Any file will do as firmware for the simulated bootloaders.
[ -e "$work/simulated-firmware.ebl" ] || head -c 8192 /dev/urandom >"$work/simulated-firmware.ebl"
echo "Simulated module on $ports/ttyUSB0; README.md, \"Trying it without a radio\", says what to click."
cd "$work"
QUORVEL_PORT_PATH_UNIX="$ports" "$repo/build/bin/quorvel"
