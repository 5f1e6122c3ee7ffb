#!/usr/bin/env bash
# Configures and builds into build/ (reused between runs) and lays out the
# portable application folder in dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j2
cmake --install build --prefix "$PWD/dist" >/dev/null
