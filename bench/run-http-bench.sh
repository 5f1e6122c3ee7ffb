#!/usr/bin/env bash
# Starts the installed study application from dist/ (browser mode, nothing
# opened), measures GET /api/session-data with velkor-http-bench, and stops
# the application again. Run scripts/build.sh first.
# Usage: bash bench/run-http-bench.sh [--requests N] [--warmup N]
set -euo pipefail
cd "$(dirname "$0")/.."
app=dist/MSFSVelkorResearch
bench=build/bench/velkor-http-bench
for f in "$app" "$bench"; do
  [ -x "$f" ] || { echo "missing $f: run 'bash scripts/build.sh' first" >&2; exit 1; }
done

env -u DISPLAY -u WAYLAND_DISPLAY BROWSER=true "$app" >/dev/null &
pid=$!
trap 'kill -INT $pid 2>/dev/null; wait $pid 2>/dev/null || true' EXIT
for _ in $(seq 1 50); do
  (exec 3<>/dev/tcp/127.0.0.1/7379) 2>/dev/null && break
  sleep 0.2
done
"$bench" --port 7379 "$@"
