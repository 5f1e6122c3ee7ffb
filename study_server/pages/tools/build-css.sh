#!/usr/bin/env bash
# Regenerates static/css/velkor.css from the page files with the Tailwind CSS
# command-line tool (npm devDependency; run `npm ci` first).
# With --check, builds into a temporary file and fails when the committed
# stylesheet differs from it (that is, when it is stale).
set -euo pipefail
root="$(cd "$(dirname "$0")/../../.." && pwd)"
cli="$root/node_modules/.bin/tailwindcss"
if [ ! -x "$cli" ]; then
  echo "Tailwind CLI not found at $cli - run 'npm ci' in $root first" >&2
  exit 2
fi
input="$root/study_server/pages/tailwind.input.css"
target="$root/static/css/velkor.css"

if [ "${1:-}" = "--check" ]; then
  fresh="$(mktemp --suffix=.css)"
  trap 'rm -f "$fresh"' EXIT
  "$cli" -i "$input" -o "$fresh" --minify 2>/dev/null
  if ! cmp -s "$fresh" "$target"; then
    echo "static/css/velkor.css is stale: run study_server/pages/tools/build-css.sh and commit the result" >&2
    exit 1
  fi
  echo "static/css/velkor.css is up to date"
else
  mkdir -p "$(dirname "$target")"
  "$cli" -i "$input" -o "$target" --minify
  echo "wrote $target ($(wc -c <"$target") bytes)"
fi
