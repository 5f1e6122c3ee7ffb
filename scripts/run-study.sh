#!/usr/bin/env bash
# Installs, builds and starts the study application from dist/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/build.sh
exec ./dist/MSFSVelkorResearch
