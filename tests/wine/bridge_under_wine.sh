#!/usr/bin/env bash
# The Windows bridge under Wine against the Linux simulator stand-in, through
# the stand-in's client built as SimConnect.dll and placed beside the bridge:
# it publishes the stand-in's flight in its two files, obeys a command, and
# ends cleanly on Ctrl+C. The data folder's name is outside the ANSI code
# page, so the wide command line and UTF-8 paths are exercised too.
# Usage: bridge_under_wine.sh WINE_RUN BRIDGE_EXE SIMCONNECT_DLL STANDIN_EXE
set -uo pipefail
wine_run=$(realpath -m "$1") bridge_exe=$(realpath -m "$2") simconnect_dll=$(realpath -m "$3") standin_exe=$(realpath -m "$4")
export LC_ALL=C.UTF-8  # Wine turns the Unix arguments into wide ones through the locale

fail() { echo "FAIL: $*" >&2; exit 1; }
for file in "$bridge_exe" "$simconnect_dll" "$standin_exe"; do
  [ -f "$file" ] || fail "$file is missing: build the Windows programs with bash scripts/build-windows.sh -DVELKOR_BUILD_TESTS=ON"
done
# Wine that cannot start is a failure, never a skip.
if ! "$wine_run" cmd /c exit 0 >/dev/null 2>&1 </dev/null; then
  "$wine_run" cmd /c exit 0 </dev/null
  fail "Wine cannot start programs (see above): install it with bash scripts/install-deps.sh --windows"
fi

work=$(mktemp -d)
standin_pid="" bridge_pid=""
cleanup() {
  [ -n "$bridge_pid" ] && kill "$bridge_pid" 2>/dev/null
  [ -n "$standin_pid" ] && kill "$standin_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

program="$work/program"
shared="$work/shared-Łukasz"
mkdir -p "$program" "$shared"
cp "$bridge_exe" "$simconnect_dll" "$program/"

# Waits up to $1 seconds for the command in the remaining arguments.
eventually() {
  local seconds=$1; shift
  local end=$((SECONDS + seconds))
  while [ $SECONDS -lt $end ]; do
    "$@" && return 0
    sleep 0.2
  done
  return 1
}

# Alone, started from a folder that holds a SimConnect.dll: that one is never
# taken, and the one error line says what is missing and where it goes.
alone="$work/alone"
mkdir -p "$alone"
cp "$bridge_exe" "$alone/"
(cd "$program" && "$wine_run" "$alone/velkor-tracker-bridge.exe" --file-mode "Z:${work//\//\\}\\alone-data" \
  >"$work/alone.out" 2>"$work/alone.err" </dev/null)
windows_alone="Z:${alone//\//\\}"
[ "$(grep -c '^\[ERROR\]' "$work/alone.err")" -eq 1 ] &&
  grep -qF "[ERROR] SimConnect.dll is missing: put it into $windows_alone beside velkor-tracker-bridge.exe" "$work/alone.err" ||
  fail "missing SimConnect.dll not reported as one line naming $windows_alone: $(cat "$work/alone.err")"
grep -qF "[CUSTOM ERROR] Failed to connect to SimConnect" "$work/alone.out" ||
  fail "without SimConnect.dll the bridge should fail to connect: $(cat "$work/alone.out")"

mkfifo "$work/standin.in"
"$standin_exe" --port 0 --scenario lowi --time-scale 10 <"$work/standin.in" 2>"$work/standin.log" &
standin_pid=$!
exec 7>"$work/standin.in"
port_known() { grep -qo 'listening on 127\.0\.0\.1:[0-9]*' "$work/standin.log"; }
eventually 20 port_known || fail "the stand-in did not start: $(cat "$work/standin.log")"
port=$(grep -o 'listening on 127\.0\.0\.1:[0-9]*' "$work/standin.log" | head -n 1 | sed 's/.*://')

windows_shared="Z:${shared//\//\\}"
VELKOR_SIM_ADDRESS="127.0.0.1:$port" "$wine_run" "$program/velkor-tracker-bridge.exe" --file-mode "$windows_shared" \
  >"$work/bridge.out" 2>"$work/bridge.err" </dev/null &
bridge_pid=$!
report() { echo "--- bridge output"; cat "$work/bridge.out"; echo "--- bridge errors"; cat "$work/bridge.err"; }

data="$shared/current_flight_data.json" status="$shared/simconnect_status.json"
flying() { grep -q '"fuel_quantity":[1-9]' "$data" 2>/dev/null && grep -q '"latitude":47\.' "$data"; }
eventually 60 flying || { report; fail "no flight data from the stand-in in $data"; }
grep -q '"connected":true' "$status" || { report; fail "status file does not say connected: $(cat "$status")"; }
grep -qF "[PORTABLE] Using portable temp directory: $windows_shared" "$work/bridge.out" ||
  { report; fail "the data folder did not come through the command line as UTF-8"; }

printf 'START_TEST\n' >"$shared/python_commands.txt"
taken() { [ ! -s "$shared/python_commands.txt" ] && grep -q '"test_active":true' "$status"; }
eventually 20 taken || { report; fail "START_TEST was not obeyed: status $(cat "$status")"; }
testing() { grep -q '"timestamp":[1-9]' "$data"; }
eventually 20 testing || { report; fail "samples did not count from the test start: $(cat "$data")"; }

kill -INT "$bridge_pid"
ended() { ! kill -0 "$bridge_pid" 2>/dev/null; }
eventually 20 ended || { report; fail "the bridge did not end on Ctrl+C"; }
wait "$bridge_pid"; code=$?
bridge_pid=""
[ "$code" -eq 0 ] || { report; fail "the bridge ended with code $code"; }
grep -q 'Shutting down\.\.\.' "$work/bridge.out" || { report; fail "no \"Shutting down...\" line"; }
echo "quit" >&7
report
echo "PASS: the Windows bridge flew the stand-in's flight, obeyed START_TEST and ended cleanly"
