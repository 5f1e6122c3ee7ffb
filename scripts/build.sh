#!/usr/bin/env bash
# Configures and builds into build/ (reused between runs) and lays out the
# portable application folder in dist/.
# --study builds only the programs the study runs (run-study.sh), not the tests;
# further arguments go to cmake.
set -euo pipefail
cd "$(dirname "$0")/.."
targets=()
if [ "${1:-}" = --study ]; then
  shift
  targets=(--target MSFSVelkorResearch velkor-tracker-bridge velkor-sim-standin velkor-study-cloud)
fi
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j2 "${targets[@]}"
cmake --install build --prefix "$PWD/dist" >/dev/null
