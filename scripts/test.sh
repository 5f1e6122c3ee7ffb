#!/usr/bin/env bash
# Installs everything, builds, and runs every test (unit, integration,
# browser and whole-system tests are all registered with CTest).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
bash scripts/build.sh -DVELKOR_BUILD_TESTS=ON
ctest --test-dir build --output-on-failure -j2
# Each fuzz target for 30 s (about three minutes in all).
bash scripts/fuzz.sh 30
