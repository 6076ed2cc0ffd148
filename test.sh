#!/usr/bin/env bash
# Builds the program and runs every test.
#   QV_BUILD_DIR   build directory (default: build)
#   QV_CMAKE_ARGS  extra CMake arguments, e.g. -DQV_SANITIZE=address,undefined
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
dir=${QV_BUILD_DIR:-build}
jobs=$(nproc)
cmake -S . -B "$dir" ${QV_CMAKE_ARGS:-}
cmake --build "$dir" -j"$jobs"
# Twice as many tests as cores: most of them spend their time waiting on a
# simulated module or a timer, and each holds on a busy machine.
ctest --test-dir "$dir" --output-on-failure -j"$((2 * jobs))"
