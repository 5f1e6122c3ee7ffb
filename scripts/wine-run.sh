#!/usr/bin/env bash
# Runs a Windows program under Wine in the project's own Wine prefix (made on
# first use), so tests never touch the user's ~/.wine. CTest uses this as the
# emulator of the Windows build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${VELKOR_WINEPREFIX:-$here/build-windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
# No Mono or Gecko installer prompts in a fresh prefix.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"

if ! command -v wine >/dev/null; then
  echo "[ERROR] wine is not installed: run bash scripts/install-deps.sh --windows" >&2
  exit 125
fi
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$(dirname "$WINEPREFIX")"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/system.reg" ]; then
      if ! wineboot -i >/dev/null 2>&1 || ! wineserver -w; then
        echo "[ERROR] Wine cannot create its prefix in $WINEPREFIX: see 'WINEPREFIX=$WINEPREFIX wineboot -i'" >&2
        exit 125
      fi
    fi
  ) 9>"$WINEPREFIX.lock"
fi
exec wine "$@"
