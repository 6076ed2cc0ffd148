#!/usr/bin/env bash
# Start-up figures of the program: time from process start to the main window
# shown, and resident memory once idle. Runs the program's own start-up in
# the child mode of the start-up test (which reports when the main window is
# shown and closes it on request) against a copy of build/bin/conf.
#   bench/startup.sh [build-dir] [runs]
set -euo pipefail
build=${1:-build}
runs=${2:-5}
exe="$build/tests-bin/app_startup"
[ -x "$exe" ] || { echo "build $exe first"; exit 1; }
work=$(mktemp -d)
pid=""
# The program ends with the script, also when a step below fails.
trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"' EXIT
cp -r "$build/bin/conf" "$work/conf"
mkdir -p "$work/conf/xbee_firmware" "$work/runtime" && chmod 700 "$work/runtime"
echo "firmware description files: $(find "$work/conf/xbee_firmware" -type f | wc -l)"
for i in $(seq "$runs"); do
  rm -f "$work/stop" "$work/out"
  start=$(date +%s%N)
  QV_STARTUP_CHILD=1 QV_CHILD_CONF="$work/conf" QV_CHILD_STOP_FILE="$work/stop" \
    HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_RUNTIME_DIR="$work/runtime" \
    QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$exe" > "$work/out" 2>/dev/null &
  pid=$!
  until grep -q MAINWINDOW "$work/out" 2>/dev/null; do
    kill -0 $pid 2>/dev/null || { echo "run $i: the program ended before its window was shown"; exit 1; }
    [ $(( $(date +%s%N) - start )) -lt 120000000000 ] ||
      { echo "run $i: no main window within 120 s"; exit 1; }
    sleep 0.005
  done
  shown=$(( ($(date +%s%N) - start) / 1000000 ))
  sleep 3
  rss=$(awk '/VmRSS/ {print $2}' /proc/$pid/status)
  touch "$work/stop"
  # Quit ends the program within seconds; waiting longer would hide a hang.
  for _ in $(seq 300); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill -0 $pid 2>/dev/null && { echo "run $i: still running 30 s after the quit"; exit 1; }
  wait $pid || { echo "run $i: exit code $?"; exit 1; }
  pid=""
  echo "run $i: main window shown after ${shown} ms; resident memory idle: $((rss / 1024)) MiB"
done
