#!/usr/bin/env bash
# Builds the program and starts it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/deps.sh
cmake -S . -B build
cmake --build build -j"$(nproc)"
if [ -x build/bin/quorvel ]; then
  exec build/bin/quorvel "$@"
else
  echo "Built the libraries and the configuration in build/bin; the program window is not there yet."
fi
