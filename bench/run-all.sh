#!/usr/bin/env bash
# Runs every benchmark once with its smallest arguments, so that none breaks
# unseen: each must end by itself within its time limit with exit code 0 and
# leave no process of its own behind; a benchmark that starts xbee-sim is
# also killed with SIGKILL while it runs, and its xbee-sim must end with it.
# The figures are not judged.
#   bench/run-all.sh [build-dir] [name...]   (names: only those benchmarks)
# The build directory is configured with -DQV_BUILD_BENCH=ON and has the
# benchmarks, tests-bin/app_startup and tests-bin/e2e_open_port_road built.
set -uo pipefail
build=${1:-build}
shift || true
only=" $* "
here="$(cd "$(dirname "$0")" && pwd -P)"
bin="$build/bin"
log=$(mktemp -d)
trap 'rm -rf "$log"' EXIT
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} TZ=UTC LC_ALL=C.UTF-8
failed=()

# run <name> <seconds> <command...>: the command runs in a session of its own,
# so that whatever it starts is found by the session afterwards.
run() {
  local name=$1 limit=$2
  shift 2
  [ "$only" = "  " ] || [[ "$only" == *" $name "* ]] || return 0
  local started=$SECONDS sid code left
  setsid -w sh -c 'echo $$ >"$0"; exec timeout -k 10 "$@"' "$log/$name.sid" "$limit" "$@" \
    >"$log/$name.out" 2>&1 &
  wait $!
  code=$?
  sid=$(cat "$log/$name.sid" 2>/dev/null)
  # A child told to end with its parent needs a moment to do so. An ended
  # process that nobody has collected yet (a zombie) counts as gone.
  left=""
  for _ in $(seq 50); do
    left=$(alive_in_session "$sid")
    [ -z "$left" ] && break
    sleep 0.1
  done
  local ok=1
  if [ "$code" -ne 0 ]; then
    ok=0
    if [ "$code" -eq 124 ] || [ "$code" -eq 137 ]; then
      echo "FAIL $name: still running after $limit s"
    else
      echo "FAIL $name: exit code $code"
    fi
    tail -n 20 "$log/$name.out" | sed 's/^/  | /'
  fi
  if [ -n "$left" ]; then
    ok=0
    echo "FAIL $name: left running: $(ps -o pid=,args= -p "$(echo $left | tr ' ' ,)")"
    kill -9 $left 2>/dev/null
  fi
  if [ $ok -eq 1 ]; then
    echo "ok   $name ($((SECONDS - started)) s)"
  else
    failed+=("$name")
  fi
}

# killed <name> <child> <seconds> <command...>: the benchmark is killed with
# SIGKILL as soon as its process <child> runs, and nothing of its session may
# outlive it: no code of the benchmark runs then, so only what it asked of
# the system ends its children.
killed() {
  local name=$1 child=$2 limit=$3
  shift 3
  [ "$only" = "  " ] || [[ "$only" == *" $name "* ]] || return 0
  local started=$SECONDS job sid="" found="" bench="" left="" why=""
  setsid -w sh -c 'echo $$ >"$0"; exec timeout -k 10 "$@"' "$log/$name.sid" "$limit" "$@" \
    >"$log/$name.out" 2>&1 &
  job=$!
  for _ in $(seq 600); do
    sid=$(cat "$log/$name.sid" 2>/dev/null)
    [ -n "$sid" ] && found=$(pgrep -s "$sid" -x "$child" | head -n 1)
    if [ -n "$found" ] || ! kill -0 "$job" 2>/dev/null; then
      break
    fi
    sleep 0.1
  done
  # The benchmark is the child's parent, below the session's own timeout.
  [ -n "$found" ] && bench=$(ps -o ppid= -p "$found" | tr -d ' ')
  if [ -z "$found" ]; then
    why="$child did not start within 60 s"
  elif [ -z "$bench" ] || [ "$bench" = "$sid" ] || ! pgrep -s "$sid" | grep -qx "$bench"; then
    why="the benchmark ended before it could be killed"
  else
    kill -9 "$bench"
    { wait "$job"; } 2>/dev/null
    for _ in $(seq 50); do
      left=$(alive_in_session "$sid")
      [ -z "$left" ] && break
      sleep 0.1
    done
    [ -z "$left" ] ||
      why="left running after the benchmark was killed: $(ps -o pid=,args= -p "$(echo $left | tr ' ' ,)")"
  fi
  [ -n "$sid" ] && left=$(alive_in_session "$sid")
  [ -z "$left" ] || kill -9 $left 2>/dev/null
  { wait "$job"; } 2>/dev/null
  if [ -n "$why" ]; then
    echo "FAIL $name killed: $why"
    tail -n 20 "$log/$name.out" | sed 's/^/  | /'
    failed+=("$name killed")
  else
    echo "ok   $name killed with SIGKILL: no $child left ($((SECONDS - started)) s)"
  fi
}

# The processes of session $1 that have not ended.
alive_in_session() {
  local pid
  for pid in $(pgrep -s "$1"); do
    case "$(ps -o stat= -p "$pid")" in
      "" | Z*) ;;
      *) echo "$pid" ;;
    esac
  done
}

run bench_message_log 120 "$bin/bench_message_log" 2000 10
run bench_parameter_file 120 "$bin/bench_parameter_file" 5
run bench_link 120 "$bin/bench_link" 50 1
run bench_probe 120 "$bin/bench_probe" 1
run bench_discovery 120 "$bin/bench_discovery" 10 0
run bench_frames 120 "$bin/bench_frames" 2000 1
run bench_catalogue 120 "$bin/bench_catalogue" 1
run bench_plot 120 "$bin/bench_plot" 1 1
run bench_line_cut 120 "$bin/bench_line_cut" 0.1 1
run bench_terminal 120 "$bin/bench_terminal" 1
run bench_local_upload 180 "$bin/bench_local_upload" 1
run bench_get_all 180 "$bin/bench_get_all" 0 --fast-only
run bench_link_test 180 "$bin/bench_link_test" 2 300
killed bench_link_test xbee-sim 120 "$bin/bench_link_test" 60 300
run bench_ota_update 180 "$bin/bench_ota_update" 1
run startup.sh 180 "$here/startup.sh" "$build" 1
run open_port_road.sh 300 "$here/open_port_road.sh" "$build" 1

if [ ${#failed[@]} -ne 0 ]; then
  echo "benchmarks failed: ${failed[*]}"
  exit 1
fi
echo "every benchmark ran"
