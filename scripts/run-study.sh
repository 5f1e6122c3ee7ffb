#!/usr/bin/env bash
# Installs, builds and runs the whole study on this machine: the reference
# cloud service (data kept in dist/cloud-data between runs), the simulator
# stand-in flying the Innsbruck approach, and the study application, which
# starts the bridge. Ctrl+C ends everything this script started.
#
# The first run writes dist/settings.json with a new API key and admin
# password (the password is printed once); later runs reuse it.
# Environment: VELKOR_SKIP_BUILD=1 skips installing and building; VELKOR_DIST
# names another installed application folder (default dist/);
# VELKOR_STANDIN_PORT (default 7385), VELKOR_STANDIN_SCENARIO (default lowi),
# VELKOR_CLOUD_PORT (default 7380; only read when the settings are first written).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
dist=${VELKOR_DIST:-$root/dist}

if [ "${VELKOR_SKIP_BUILD:-}" != 1 ]; then
  bash scripts/install-deps.sh
  # Only the four programs of the study, not the tests.
  bash scripts/build.sh --study
fi

app=$dist/MSFSVelkorResearch
cloud=$dist/tools/velkor-study-cloud
standin=$dist/tools/velkor-sim-standin
bridge=$dist/simconnect/velkor-tracker-bridge
for program in "$app" "$cloud" "$standin" "$bridge"; do
  if [ ! -x "$program" ]; then
    echo "[ERROR] $program is missing: the build did not install it (run bash scripts/build.sh and read its errors)" >&2
    exit 1
  fi
done

settings=$dist/settings.json
data=$dist/cloud-data
standin_port=${VELKOR_STANDIN_PORT:-7385}
mkdir -p "$data/media"

# Random text from the system's random source.
random_hex() { od -An -N"$1" -tx1 /dev/urandom | tr -d ' \n'; }
random_password() {
  local chars=ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz23456789 out="" byte
  for byte in $(od -An -N"$1" -tu1 /dev/urandom); do out+=${chars:byte%${#chars}:1}; done
  printf '%s' "$out"
}
# Reads a text member of the settings file written below (one member a line).
setting() { sed -n "s/^ *\"$1\": *\"\([^\"]*\)\".*/\1/p" "$settings" | sed -n 1p; }

if [ ! -f "$settings" ]; then
  cloud_url=http://127.0.0.1:${VELKOR_CLOUD_PORT:-7380}
  key=$(random_hex 32)
  password=$(random_password 9)
  (
    umask 077
    cat >"$settings" <<EOF
{
  "DO_API_URL": "$cloud_url",
  "DO_API_KEY": "$key",
  "ADMIN_PASSWORD": "$password",
  "BRIEFINGS": {
    "LOWI": { "video": "$cloud_url/static/videos/vid01.mov", "pdf": "" },
    "VNPB": { "video": "$cloud_url/static/videos/vid02.mov", "pdf": "" }
  },
  "CONTACT_EMAIL": "study-team@example.org"
}
EOF
  )
  echo "============================================================"
  echo "[OK] Wrote $settings with a new API key."
  echo "     Admin password (shown only now, kept in that file): $password"
  echo "============================================================"
fi

cloud_url=$(setting DO_API_URL)
key=$(setting DO_API_KEY)
if [ -z "$key" ]; then
  echo "[ERROR] $settings has no DO_API_KEY; add it or remove the file to get a new one" >&2
  exit 1
fi
case $cloud_url in
  http://127.0.0.1:* | http://localhost:*) cloud_listen=127.0.0.1:${cloud_url##*:} ;;
  *) cloud_listen="" ;;
esac

pids=()
bridges_before=""
# Ids of the running bridges of this folder.
bridge_pids() {
  [ "${app_started:-0}" = 1 ] || return 0
  local proc
  for proc in /proc/[0-9]*; do
    if [ "$(readlink "$proc/exe" 2>/dev/null)" = "$bridge" ]; then echo "${proc#/proc/}"; fi
  done
}
stop_all() {
  trap - EXIT INT TERM
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
  done
  # The application leaves its bridge running by design; this script started
  # it, so it ends it too (only a bridge of this folder that was not already
  # running before the application started). Only now: while the application
  # ran, it would have started a new bridge for one that ended.
  local pid_found
  for pid_found in $(bridge_pids); do
    case " $bridges_before " in *" $pid_found "*) ;; *) kill -TERM "$pid_found" 2>/dev/null || true ;; esac
  done
  wait 2>/dev/null || true
}
trap stop_all EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

port_in_use() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
wait_for_port() { # name pid port
  for _ in $(seq 100); do
    if ! kill -0 "$2" 2>/dev/null; then
      echo "[ERROR] $1 ended at start; see its lines above" >&2
      exit 1
    fi
    if port_in_use "$3"; then return 0; fi
    sleep 0.1
  done
  echo "[ERROR] $1 does not answer on port $3" >&2
  exit 1
}

# A second copy of this script would otherwise half-start and end the first
# run's application: refuse before starting anything.
for port in 7379 ${cloud_listen:+${cloud_listen##*:}} "$standin_port"; do
  if port_in_use "$port"; then
    echo "[ERROR] Port $port is already in use: is the study already running? End it (Ctrl+C where it runs)" \
      "or close the program that uses port $port, then start again." >&2
    exit 1
  fi
done

if [ -n "$cloud_listen" ]; then
  DO_API_KEY=$key "$cloud" --data "$data" --listen "$cloud_listen" &
  pids+=($!)
  wait_for_port "velkor-study-cloud" "$!" "${cloud_listen##*:}"
  if [ ! -f "$data/media/vid01.mov" ] || [ ! -f "$data/media/vid02.mov" ]; then
    echo "[NOTE] No briefing videos in $data/media: making demo videos from the slides."
    echo "       For a real study put vid01.mov and vid02.mov there instead (see README)."
    bash "$root/scripts/make-demo-videos.sh" "$data/media" "$dist/static/briefings"
  fi
else
  echo "[NOTE] DO_API_URL is $cloud_url: using that cloud service, not starting the local one"
fi

"$standin" --scenario "${VELKOR_STANDIN_SCENARIO:-lowi}" --port "$standin_port" </dev/null &
pids+=($!)
wait_for_port "velkor-sim-standin" "$!" "$standin_port"

echo "[OK] Starting the study application. Without a display, open http://localhost:7379/ in a browser."
echo "     Ctrl+C ends the study application, the stand-in and the cloud service."
app_started=1
bridges_before=$(bridge_pids | tr '\n' ' ')
VELKOR_SIM_ADDRESS=127.0.0.1:$standin_port "$app" &
pids+=($!)
app_pid=$!
# Waiting in the background keeps this shell free to run its traps on Ctrl+C.
wait "$app_pid" || true
