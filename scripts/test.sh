#!/usr/bin/env bash
# Installs everything, builds the Linux and the Windows programs, and runs
# every test: the Linux suite (unit, integration, browser, whole-system, and
# the Windows programs under Wine against Linux peers) and the Windows unit
# tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh --tests
bash scripts/build-windows.sh -DVELKOR_BUILD_TESTS=ON
bash scripts/build.sh -DVELKOR_BUILD_TESTS=ON -DVELKOR_WINDOWS_DIST="$PWD/dist-windows"

status=0
ctest --test-dir build --output-on-failure -j2 || status=1
ctest --test-dir build-windows --output-on-failure -j2 || status=1
# Each fuzz target for 30 s (about three minutes in all).
bash scripts/fuzz.sh 30 || status=1
exit $status
