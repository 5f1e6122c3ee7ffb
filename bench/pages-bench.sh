#!/usr/bin/env bash
# Benchmark of the study document: generation time and size, and time to
# first paint of page 1 in headless Chromium with the offline stylesheet.
# Usage: bash bench/pages-bench.sh [build folder]   (default: build)
# Needs the target velkor_pages_bench built in that folder and `npm ci`.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$root/build}"
bench="$build/study_server/pages/velkor_pages_bench"
if [ ! -x "$bench" ]; then
  echo "$bench not found: build it with cmake --build $build --target velkor_pages_bench" >&2
  exit 2
fi
doc="$(mktemp --suffix=.html)"
trap 'rm -f "$doc"' EXIT
"$bench" --write "$doc"
node "$root/bench/first_paint.mjs" "$doc" "${RUNS:-15}"
