#!/usr/bin/env bash
# Puts cpp-httplib's single header, from Debian's source package of the version
# the Linux build uses, into deps/cpp-httplib/ for the Windows build.
set -euo pipefail
cd "$(dirname "$0")/.."
target=deps/cpp-httplib
[ -f "$target/httplib.h" ] && exit 0

# Source packages need deb-src on the Debian archive's entry.
sources=/etc/apt/sources.list.d/debian.sources
if [ -f "$sources" ] && ! grep -q '^Types:.*deb-src' "$sources"; then
  sed -i 's/^Types: deb$/Types: deb deb-src/' "$sources"
  apt-get update -qq
elif [ ! -f "$sources" ] && ! grep -rqs '^deb-src' /etc/apt/sources.list /etc/apt/sources.list.d/; then
  echo "[ERROR] No deb-src entry for the Debian archive: add one to /etc/apt/sources.list and run again" >&2
  exit 1
fi

version=$(dpkg-query -W -f='${Version}' libcpp-httplib-dev)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Unpacked with Debian's patches applied (security fixes included).
(cd "$work" && apt-get source -qq "cpp-httplib=$version" >/dev/null 2>&1)
unpacked=$(find "$work" -mindepth 1 -maxdepth 1 -type d -name 'cpp-httplib-*' | head -n 1)
if [ -z "$unpacked" ] || [ ! -f "$unpacked/httplib.h" ]; then
  echo "[ERROR] apt-get source cpp-httplib=$version gave no httplib.h: check the deb-src entry and the network" >&2
  exit 1
fi
mkdir -p "$target"
cp "$unpacked/httplib.h" "$target/httplib.h"
cp "$unpacked/LICENSE" "$target/LICENSE" 2>/dev/null || true
echo "cpp-httplib header $version in $target"
