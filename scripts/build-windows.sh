#!/usr/bin/env bash
# Cross-builds the Windows programs with MinGW-w64 into build-windows/ and lays
# out dist-windows/ like the Linux portable folder, plus a zip of it for
# handing out. Extra arguments go to CMake's configure step.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build-windows -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DVELKOR_BUILD_TESTS=OFF "$@" >/dev/null
cmake --build build-windows -j2
rm -rf dist-windows
cmake --install build-windows --prefix "$PWD/dist-windows" >/dev/null
rm -f MSFSVelkorResearch-windows.zip
(cd dist-windows && zip -qr ../MSFSVelkorResearch-windows.zip .)
echo "Windows programs in dist-windows/, packed as MSFSVelkorResearch-windows.zip"
