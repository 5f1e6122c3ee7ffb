#!/usr/bin/env bash
# Installs what building, running and testing the project needs on Debian 12.
# Safe to run again: apt-get and npm skip what is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

export DEBIAN_FRONTEND=noninteractive
apt_packages=(
  build-essential cmake pkg-config
  libcpp-httplib-dev nlohmann-json3-dev libssl-dev libsqlite3-dev zlib1g-dev
  libgtest-dev libgmock-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xdg-utils procps ccache
)
# locales: a test builds a comma-decimal locale from its sources;
# ffmpeg: run-study.sh makes demo briefing videos.
apt_packages+=(locales ffmpeg)
if [ "${1:-}" = "--tests" ]; then
  apt_packages+=(chromium nodejs xvfb unzip clang "${windows_packages[@]}")
elif [ "${1:-}" = "--windows" ]; then
  apt_packages+=("${windows_packages[@]}")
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

# cpp-httplib for the Windows build: Debian's package is a compiled Linux
# library, but its source package holds the single header, of the same version.
if [ "${1:-}" = "--tests" ] || [ "${1:-}" = "--windows" ]; then
  bash scripts/fetch-httplib-header.sh
fi
