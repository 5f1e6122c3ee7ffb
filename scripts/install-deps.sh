#!/usr/bin/env bash
# Installs what building, running and testing the project needs on Debian 12.
# Safe to run again: apt-get and npm skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
apt_packages=(
  build-essential cmake pkg-config
  libcpp-httplib-dev nlohmann-json3-dev libssl-dev libsqlite3-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xdg-utils procps ccache
)
if [ "${1:-}" = "--tests" ]; then
  apt_packages+=(chromium nodejs xvfb clang)
fi

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Page tooling (stylesheet build, browser tests).
if [ "${1:-}" = "--tests" ] && [ -f package.json ]; then
  if ! command -v npm >/dev/null; then
    apt-get install -y -qq --no-install-recommends npm
  fi
  npm ci --no-audit --no-fund --loglevel=error
fi
